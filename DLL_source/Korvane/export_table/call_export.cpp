// Every export by name, callable with a row of ints and pointers: the list
// is the build's own list of exports (exported_functions.cmake), so that an
// export added to Korvane.h is called here without a line written for it.
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "Korvane.h"
#include "export_table/export_model.h"

namespace korvane::exports {

namespace {

template <typename T>
T argument(const CallArgument& a) {
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        return nullptr;  // a callback: null switches it off
    } else if constexpr (std::is_pointer_v<T>) {
        return static_cast<T>(a.pointer);
    } else {
        return static_cast<T>(a.value);
    }
}

template <typename R, typename... A, size_t... I>
int callWith(R (*function)(A...), const CallArgument* arguments, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        function(argument<A>(arguments[I])...);
        return 0;
    } else {
        return static_cast<int>(function(argument<A>(arguments[I])...));
    }
}

template <typename R, typename... A>
int call(R (*function)(A...), const CallArgument* arguments) {
    return callWith(function, arguments, std::index_sequence_for<A...>{});
}

struct Entry {
    const char* name;
    int (*call)(const CallArgument*);
};

#define KORVANE_EXPORT(name) {#name, [](const CallArgument* a) { return call(&name, a); }},
constexpr Entry kExports[] = {
#include "export_list.inc"
};
#undef KORVANE_EXPORT

}  // namespace

std::vector<std::string> buildExportNames() {
    std::vector<std::string> names;
    for (const Entry& e : kExports) names.emplace_back(e.name);
    return names;
}

bool callExport(const std::string& name, const CallArgument* arguments, int* result) {
    for (const Entry& e : kExports) {
        if (name == e.name) {
            *result = e.call(arguments);
            return true;
        }
    }
    return false;
}

}  // namespace korvane::exports
