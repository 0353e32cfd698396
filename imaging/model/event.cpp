#include "imaging/model/event.h"

namespace VindraMT {

Event::Event(LPSECURITY_ATTRIBUTES securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name)
    : handle_(CreateEventW(securityAttributes, manualReset, initialState, name)), owns_(true) {}

Event::~Event() {
    if (handle_ && owns_) CloseHandle(handle_);
}

Event& Event::operator=(const Event& other) {
    if (this == &other || handle_ == other.handle_) return *this;
    if (handle_ && owns_) CloseHandle(handle_);
    handle_ = other.handle_;
    owns_ = false;
    return *this;
}

}  // namespace VindraMT
