#include "link/dispatcher.h"

#include "link/line_gate.h"

namespace korvane::link {

namespace {
protocol::Router* makeRouter() {
    auto* r = new protocol::Router;  // never destroyed: the receive thread may route while the process exits
    // The scheduler tells which request, if any, an answer belongs to.
    r->on(protocol::Route::Answer, answerArrived);
    r->on(protocol::Route::Relay, answerArrived);
    return r;
}
}  // namespace

protocol::Router& router() {
    static protocol::Router* const instance = makeRouter();
    return *instance;
}

void dispatchFrame(const protocol::Frame& frame) { router().dispatch(frame); }

}  // namespace korvane::link
