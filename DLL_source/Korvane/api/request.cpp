/*
 * Turns each export's row into one link transaction, then unpacks a successful get's answer bytes
 * into the caller's ints.
 */
#include "api/request.h"

namespace korvane::api {

void decodeFields(const uint8_t* data, std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
        const uint8_t* p = data + f.offset;
        switch (f.kind) {
            case Field::Kind::U8: *f.out = p[0]; break;
            // The cast carries the sign into the int: F6 gives -10, not 246.
            case Field::Kind::S8: *f.out = static_cast<int8_t>(p[0]); break;
            case Field::Kind::U16: *f.out = (p[0] | (p[1] << 8)) * f.scale; break;
            // Bytes 18 FC join to 0xFC18, which the 16-bit cast turns into -1000.
            case Field::Kind::S16: *f.out = static_cast<int16_t>(p[0] | (p[1] << 8)); break;
            case Field::Kind::Bits: *f.out = (p[0] >> f.shift) & f.mask; break;
        }
    }
}

int get(Item item, std::initializer_list<Check> checks, std::initializer_list<Field> fields,
        std::initializer_list<uint8_t> requestData) {
    link::Answer answer;
    const int result = link::transact(item, checks, requestData, &answer);
    if (result == link::kOk) decodeFields(answer.data, fields);
    return result;
}

int set(Item item, std::initializer_list<Check> checks, std::initializer_list<uint8_t> requestData) {
    // No answer buffer is passed, since the result alone carries the outcome.
    return link::transact(item, checks, requestData, nullptr);
}

}  // namespace korvane::api
