// Arguments as the JavaScript layer hands them over (lib/options.js checks
// and normalises them): conversions that guard themselves, and the
// comparison options that compare and compareDirs share.
#ifndef RANVIQUE_NODE_ARGUMENTS_H
#define RANVIQUE_NODE_ARGUMENTS_H

#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ranvique_core.h"
#include "ranvique_verdict.h"

namespace node_args {

inline std::string string_arg(const Napi::Value &v, const char *what)
{
    if (!v.IsString()) throw Napi::TypeError::New(v.Env(), std::string(what) + " must be a string");
    std::string s = v.As<Napi::String>().Utf8Value();
    // A NUL would cut the path short and name another file.
    if (s.find('\0') != std::string::npos)
        throw Napi::TypeError::New(v.Env(), std::string(what) + " must not contain a NUL character");
    return s;
}

// An image as lib/options.js hands it over: a path (a string), or a
// Uint8Array (a Buffer is one) holding an image file's bytes. The bytes are
// not copied: the reference keeps the array alive until the worker that
// reads them in place on the thread pool is deleted (on the JavaScript
// thread, after it settled its promise). Messages name such an image
// "<memory>".
struct image_arg {
    std::string name;
    bool in_memory = false;
    ranvique::image_source source{};  // in memory: the bytes, named by `name`
    Napi::Reference<Napi::Uint8Array> held;

    image_arg() = default;
    image_arg(const image_arg &) = delete;  // source.name points into name
    image_arg &operator=(const image_arg &) = delete;

    // The source of an image in memory, or null for a file.
    const ranvique::image_source *memory() const { return in_memory ? &source : nullptr; }

    void read(const Napi::Value &v, const char *what)
    {
        if (v.IsTypedArray() && v.As<Napi::TypedArray>().TypedArrayType() == napi_uint8_array) {
            Napi::Uint8Array array = v.As<Napi::Uint8Array>();
            name = ranvique::k_memory_name;
            in_memory = true;
            // Data() is the first byte of the view (its byteOffset applied);
            // a detached buffer has none and reads as an empty image.
            source = ranvique::image_source{name.c_str(), array.Data(), array.ByteLength()};
            held = Napi::Persistent(array);
            return;
        }
        if (!v.IsString()) throw Napi::TypeError::New(v.Env(), std::string(what) + " must be a string or a Uint8Array");
        name = string_arg(v, what);
    }
};

inline uint64_t uint64_arg(const Napi::Value &v, const char *what)
{
    if (!v.IsBigInt()) throw Napi::TypeError::New(v.Env(), std::string(what) + " must be a bigint");
    bool lossless = false;
    uint64_t value = v.As<Napi::BigInt>().Uint64Value(&lossless);
    if (!lossless) throw Napi::RangeError::New(v.Env(), std::string(what) + " must be between 0 and 2^64 - 1");
    return value;
}

inline int64_t int64_of(const Napi::Value &v) { return static_cast<int64_t>(v.As<Napi::Number>().Int64Value()); }

// Changed regions as [{x, y, width, height, pixels}], largest first.
inline Napi::Array region_array(Napi::Env env, const std::vector<ranvique::change_region> &regions)
{
    Napi::Array out = Napi::Array::New(env, regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        const ranvique::change_region &r = regions[i];
        Napi::Object o = Napi::Object::New(env);
        o.Set("x", Napi::Number::New(env, r.x));
        o.Set("y", Napi::Number::New(env, r.y));
        o.Set("width", Napi::Number::New(env, r.width));
        o.Set("height", Napi::Number::New(env, r.height));
        o.Set("pixels", Napi::Number::New(env, static_cast<double>(r.pixels)));
        out.Set(static_cast<uint32_t>(i), o);
    }
    return out;
}

// The comparison options of lib/options.js ({ tolerance, ignore: [[x, y, w,
// h], ...], mask, sizes (0 resample, 1 fail, 2 pad), style (0|1), colour:
// [r, g, b], maxPixels (bigint), perceptual, decodeIdentical, threshold (a
// number, below 0: off), antialiasing, shift, regions, maxRegions }), with
// the rectangles and the mask path that the core's record points to while a
// worker runs.
struct compare_settings {
    std::vector<ranvique::ignore_rect> ignore;
    std::string mask;
    bool has_mask = false;
    // Files with the same bytes are decoded too (the pair job's, not the core's option).
    bool decode_identical = false;
    // List the changed regions, at most max_regions (the pair job's or the run's).
    bool regions = false;
    size_t max_regions = ranvique::k_default_max_regions;

    // Fills opt (and this) from o, on the JavaScript thread.
    void read(const Napi::Object &o, ranvique::compare_options &opt)
    {
        opt.tolerance = static_cast<int>(int64_of(o.Get("tolerance")));
        Napi::Array rects = o.Get("ignore").As<Napi::Array>();
        for (uint32_t i = 0; i < rects.Length(); ++i) {
            Napi::Array r = rects.Get(i).As<Napi::Array>();
            ignore.push_back({int64_of(r.Get(0u)), int64_of(r.Get(1u)), int64_of(r.Get(2u)), int64_of(r.Get(3u))});
        }
        Napi::Value m = o.Get("mask");
        if (!m.IsNull() && !m.IsUndefined()) {
            mask = string_arg(m, "mask");
            has_mask = true;
        }
        const int64_t sizes = int64_of(o.Get("sizes"));
        opt.sizes = sizes == 2 ? ranvique::SIZE_PAD : sizes == 1 ? ranvique::SIZE_FAIL : ranvique::SIZE_RESAMPLE;
        opt.style = int64_of(o.Get("style")) == 1 ? ranvique::DIFF_STYLE_MASK : ranvique::DIFF_STYLE_FADED;
        Napi::Array colour = o.Get("colour").As<Napi::Array>();
        for (uint32_t i = 0; i < 3; ++i) opt.diff_colour[i] = static_cast<unsigned char>(int64_of(colour.Get(i)));
        opt.max_pixels = uint64_arg(o.Get("maxPixels"), "maxPixels");
        opt.perceptual = o.Get("perceptual").ToBoolean().Value();
        decode_identical = o.Get("decodeIdentical").ToBoolean().Value();
        opt.threshold = o.Get("threshold").As<Napi::Number>().DoubleValue();
        opt.antialiasing = o.Get("antialiasing").ToBoolean().Value();
        opt.shift = static_cast<int>(int64_of(o.Get("shift")));
        regions = o.Get("regions").ToBoolean().Value();
        max_regions = static_cast<size_t>(int64_of(o.Get("maxRegions")));
    }

    // Points opt at the rectangles and the mask path (on the worker thread,
    // once this object has its final place).
    void attach(ranvique::compare_options &opt) const
    {
        opt.ignore = ignore.empty() ? nullptr : ignore.data();
        opt.ignore_count = ignore.size();
        opt.mask_path = has_mask ? mask.c_str() : nullptr;
    }
};

// The gates of lib/options.js: minSimilarity and minPerceptual (numbers),
// maxDifferentPixels and maxRegionPixels (bigints); null when not set.
inline ranvique::gates gates_arg(const Napi::Object &o)
{
    ranvique::gates g;
    Napi::Value v = o.Get("minSimilarity");
    if (v.IsNumber()) g.min_similarity = v.As<Napi::Number>().FloatValue();
    v = o.Get("maxDifferentPixels");
    if (!v.IsNull() && !v.IsUndefined()) g.max_different_pixels = uint64_arg(v, "maxDifferentPixels");
    v = o.Get("minPerceptual");
    if (v.IsNumber()) g.min_perceptual = v.As<Napi::Number>().FloatValue();
    v = o.Get("maxRegionPixels");
    if (!v.IsNull() && !v.IsUndefined()) g.max_region_pixels = uint64_arg(v, "maxRegionPixels");
    return g;
}

// Queues a worker whose arguments are all read and returns its promise: libuv's
// pool runs it, and Node-API deletes it once it has settled. A worker that
// throws while its arguments are read never gets here: its unique_ptr deletes it.
template <class Worker> Napi::Value queued(std::unique_ptr<Worker> w)
{
    Napi::Promise promise = w->promise();
    w.release()->Queue();
    return promise;
}

}  // namespace node_args

#endif
