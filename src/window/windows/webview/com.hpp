#pragma once
// The little COM the web view host needs, without WRL (which mingw lacks):
// an owning interface pointer, and handler objects that wrap a C++ callable
// in one of the SDK's callback interfaces (IUnknown + Invoke).
//
// Threads: a Com<T> is used on one thread at a time, like the object it
// holds. A handler's reference count may be touched from any thread; the SDK
// calls Invoke on the thread that registered the handler (the UI thread).
#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace ovrin::window::com {

// Owns one reference to an interface; moves, never copies implicitly.
template <class T>
class Com {
public:
    Com() = default;
    Com(const Com& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Com& operator=(Com o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Com() { reset(); }

    // Takes over a reference the caller already owns.
    static Com adopt(T* p) {
        Com c;
        c.p_ = p;
        return c;
    }

    void reset() {
        if (auto* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For the SDK's out parameters: releases what was held first.
    T** put() {
        reset();
        return &p_;
    }

    // Another interface of the same object; empty when it has none.
    template <class U>
    Com<U> as(const IID& iid) const {
        Com<U> out;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* p_ = nullptr;
};

// One callback interface I implemented by a std::function of Invoke's own
// parameters.
template <class I, class... A>
class Handler final : public I {
public:
    Handler(const IID& iid, std::function<HRESULT(A...)> f) : iid_(iid), f_(std::move(f)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return f_(args...); }

private:
    ~Handler() = default;

    std::atomic<ULONG> refs_{1};
    IID iid_;
    std::function<HRESULT(A...)> f_;
};

namespace detail {
template <class I, class M>
struct HandlerOf;
template <class I, class C, class... A>
struct HandlerOf<I, HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
    using type = Handler<I, A...>;
};
}  // namespace detail

// A handler object for interface I (whose IID is `iid`, the SDK's IID_
// constant) calling `f` with Invoke's arguments. The caller holds the one
// reference; the SDK takes its own when the handler is registered.
template <class I, class F>
Com<I> handler(const IID& iid, F&& f) {
    using H = typename detail::HandlerOf<I, decltype(&I::Invoke)>::type;
    return Com<I>::adopt(new H(iid, std::forward<F>(f)));
}

}  // namespace ovrin::window::com
