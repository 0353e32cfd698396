// Intrusive reference counting shared by the image library's buffers.
#pragma once

#include <atomic>
#include <cstdint>

namespace Kez {

class RCObject {
public:
    virtual void AddReference();
    // Deletes the object when this call drops the last reference.
    virtual void RemoveReference();
    virtual bool IsShared() const;

protected:
    RCObject();
    // A copy is a new object that nobody references yet.
    RCObject(const RCObject&);
    // The target keeps its own count: references follow the object, not its contents.
    RCObject& operator=(const RCObject&);
    virtual ~RCObject() = 0;

private:
    std::atomic<int32_t> refCount_;
};

template <class T>
class RCPtr {
public:
    RCPtr(T* p = nullptr) : pointee_(p) { Take(); }
    RCPtr(const RCPtr& other) : pointee_(other.pointee_) { Take(); }
    ~RCPtr() {
        if (pointee_) pointee_->RemoveReference();
    }
    RCPtr& operator=(const RCPtr& other) {
        if (pointee_ != other.pointee_) {
            T* old = pointee_;
            pointee_ = other.pointee_;
            Take();
            if (old) old->RemoveReference();
        }
        return *this;
    }
    T* operator->() const { return pointee_; }
    T& operator*() const { return *pointee_; }
    T* get() const { return pointee_; }
    explicit operator bool() const { return pointee_ != nullptr; }

private:
    void Take() {
        if (pointee_) pointee_->AddReference();
    }
    T* pointee_;
};

}  // namespace Kez
