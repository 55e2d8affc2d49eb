// similar: the core's look-alike search over 64-bit hashes, on one thread of
// libuv's pool (which then searches on the core's own threads). The paths
// are hashed before, by lib/similar.js through phash (one worker each).
#ifndef RANVIQUE_NODE_SIMILAR_H
#define RANVIQUE_NODE_SIMILAR_H

#include <napi.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "arguments.h"

#include "ranvique_core.h"

namespace node_similar {

// The core's message for a radius it refuses, or null.
inline Napi::Value check_distance(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    if (!info[0].IsNumber()) throw Napi::TypeError::New(env, "maxDistance must be a number");
    ranvique::similar_result r{nullptr, 0, 0};
    char message[ranvique::RANVIQUE_MESSAGE_SIZE] = {0};
    if (ranvique::find_similar(nullptr, 0, info[0].As<Napi::Number>().Int32Value(), &r, message, 1) != 0)
        return Napi::String::New(env, message);
    ranvique::free_similar(&r);
    return env.Null();
}

class similar_worker : public Napi::AsyncWorker {
public:
    similar_worker(Napi::Env env, std::vector<uint64_t> hashes, int max_distance)
        : Napi::AsyncWorker(env, "quillmar-ranvique"),
          deferred_(Napi::Promise::Deferred::New(env)),
          hashes_(std::move(hashes)),
          max_distance_(max_distance)
    {
    }
    ~similar_worker() override { ranvique::free_similar(&result_); }

    Napi::Promise promise() const { return deferred_.Promise(); }

protected:
    void Execute() override
    {
        char message[ranvique::RANVIQUE_MESSAGE_SIZE] = {0};
        if (ranvique::find_similar(hashes_.data(), hashes_.size(), max_distance_, &result_, message) != 0)
            SetError(message[0] ? message : "Unknown failure");
    }

    // {a, b, distance}: the pairs' indices (Uint32Array each; the core
    // takes at most 2^32 - 1 hashes) and distances (Uint8Array), sorted by
    // (a, b); method "bands" or "scan".
    void OnOK() override
    {
        Napi::Env env = Env();
        const size_t n = result_.count;
        Napi::Uint32Array a = Napi::Uint32Array::New(env, n), b = Napi::Uint32Array::New(env, n);
        Napi::Uint8Array d = Napi::Uint8Array::New(env, n);
        for (size_t k = 0; k < n; ++k) {
            a[k] = static_cast<uint32_t>(result_.pairs[k].a);
            b[k] = static_cast<uint32_t>(result_.pairs[k].b);
            d[k] = static_cast<uint8_t>(result_.pairs[k].distance);
        }
        Napi::Object o = Napi::Object::New(env);
        o.Set("a", a);
        o.Set("b", b);
        o.Set("distance", d);
        o.Set("method", result_.method == ranvique::SIMILAR_SCAN ? "scan" : "bands");
        deferred_.Resolve(o);
    }

    void OnError(const Napi::Error &error) override { deferred_.Reject(error.Value()); }

private:
    Napi::Promise::Deferred deferred_;
    std::vector<uint64_t> hashes_;
    int max_distance_;
    ranvique::similar_result result_{nullptr, 0, 0};
};

// similar(hashes, maxDistance): hashes a BigUint64Array (copied, so the
// caller may change it while the search runs), the radius checked by
// lib/similar.js with check_distance.
inline Napi::Value similar(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    if (!info[0].IsTypedArray() || info[0].As<Napi::TypedArray>().TypedArrayType() != napi_biguint64_array)
        throw Napi::TypeError::New(env, "hashes must be a BigUint64Array");
    if (!info[1].IsNumber()) throw Napi::TypeError::New(env, "maxDistance must be a number");
    Napi::TypedArrayOf<uint64_t> array = info[0].As<Napi::TypedArrayOf<uint64_t>>();
    std::vector<uint64_t> hashes(array.ElementLength());
    if (!hashes.empty()) std::memcpy(hashes.data(), array.Data(), hashes.size() * sizeof(uint64_t));
    return node_args::queued(
        std::make_unique<similar_worker>(env, std::move(hashes), info[1].As<Napi::Number>().Int32Value()));
}

}  // namespace node_similar

#endif  // RANVIQUE_NODE_SIMILAR_H
