// Node-API addon over the comparison core and the shared verdict. Every call that reads images runs
// on libuv's thread pool (one Napi::AsyncWorker each) and settles a promise;
// the core is reentrant, so any number of them may run at once. The
// JavaScript layer (lib/index.js) checks and normalises the arguments; the
// checks here only guard the conversions.
#include <napi.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "ranvique_core.h"
#include "ranvique_verdict.h"
#include "node_similar.h"
#include "node_options.h"
#include "node_fields.h"
#if defined(RANVIQUE_NODE_DIRS)
#include "node_dirs.h"
#endif

namespace {

// A worker that settles a promise: Execute fills the result or calls
// SetError with the core's message, which becomes the rejection's Error.
class promise_worker : public Napi::AsyncWorker {
public:
    explicit promise_worker(Napi::Env env)
        : Napi::AsyncWorker(env, "quillmar-ranvique"), deferred_(Napi::Promise::Deferred::New(env)) {}

    Napi::Promise promise() const { return deferred_.Promise(); }

protected:
    virtual Napi::Value result_value(Napi::Env env) = 0;

    void fail(const char *message) { SetError(message[0] ? message : "Unknown failure"); }

    void OnOK() override
    {
        Napi::Env env = Env();
        deferred_.Resolve(result_value(env));
    }

    void OnError(const Napi::Error &error) override { deferred_.Reject(error.Value()); }

private:
    Napi::Promise::Deferred deferred_;
};

using node_args::int64_of;
using node_args::string_arg;
using node_args::uint64_arg;

// ---- compare ----

// One pair through the shared verdict: compared, judged against the gates,
// and the difference image drawn when `draw` says so.
class compare_worker : public promise_worker {
public:
    explicit compare_worker(Napi::Env env) : promise_worker(env) {}

    // The two images (paths, or arrays held while the worker lives).
    node_args::image_arg primary, secondary;
    ranvique::pair_job job;
    node_args::compare_settings settings;

protected:
    void Execute() override
    {
        settings.attach(job.options);
        outcome_ = ranvique::compare_pair(job);
        if (!outcome_.compared) fail(outcome_.error.c_str());
    }

    // The declared fields (ranvique::pair_fields), in their order.
    Napi::Value result_value(Napi::Env env) override { return node_fields::pair_object(env, job, outcome_); }

private:
    ranvique::pair_outcome outcome_;
};

// compare(primary, secondary, options), each image a path or a Uint8Array
// of an image file's bytes, with options already normalised by
// lib/options.js: the comparison options (node_args::compare_settings), the
// gates (node_args::gates_arg), diff (a path or null) and diffWhen (0
// always, 1 changed, 2 failed).
Napi::Value compare(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    if (!info[2].IsObject()) throw Napi::TypeError::New(env, "options must be an object");
    Napi::Object o = info[2].As<Napi::Object>();

    auto w = std::make_unique<compare_worker>(env);
    w->primary.read(info[0], "primary");
    w->secondary.read(info[1], "secondary");
    w->job.primary = w->primary.name;
    w->job.primary_source = w->primary.memory();
    w->job.secondary = w->secondary.name;
    w->job.secondary_source = w->secondary.memory();
    w->settings.read(o, w->job.options);
    w->job.gate = node_args::gates_arg(o);
    w->job.decode_identical = w->settings.decode_identical;
    w->job.regions = w->settings.regions;
    w->job.max_regions = w->settings.max_regions;
    Napi::Value diff = o.Get("diff");
    if (!diff.IsNull() && !diff.IsUndefined()) w->job.diff = string_arg(diff, "diff");
    static const ranvique::draw_when draws[] = {ranvique::draw_when::always, ranvique::draw_when::changed,
                                                ranvique::draw_when::failed};
    const int64_t when = int64_of(o.Get("diffWhen"));
    if (when < 0 || when > 2) throw Napi::RangeError::New(env, "diffWhen must be 0, 1 or 2");
    w->job.draw = draws[when];
    return node_args::queued(std::move(w));
}

// ---- perceptual hash ----

class hash_worker : public promise_worker {
public:
    hash_worker(Napi::Env env, uint64_t max_pixels) : promise_worker(env), max_pixels_(max_pixels) {}

    node_args::image_arg image;

protected:
    void Execute() override
    {
        std::string message;
        const bool hashed =
            image.in_memory ? ranvique::hash_source(image.source, max_pixels_, &hash_, &message)
                            : ranvique::hash_file(image.name, max_pixels_, &hash_, &message);
        if (!hashed) fail(message.c_str());
    }

    Napi::Value result_value(Napi::Env env) override { return Napi::BigInt::New(env, hash_); }

private:
    uint64_t max_pixels_;
    uint64_t hash_ = 0;
};

// phash(image, maxPixels): the image a path or a Uint8Array.
Napi::Value phash(const Napi::CallbackInfo &info)
{
    uint64_t max_pixels = uint64_arg(info[1], "maxPixels");
    auto w = std::make_unique<hash_worker>(info.Env(), max_pixels);
    w->image.read(info[0], "image");
    return node_args::queued(std::move(w));
}

// Synchronous: two integers, no file.
Napi::Value hash_distance(const Napi::CallbackInfo &info)
{
    uint64_t a = uint64_arg(info[0], "a");
    uint64_t b = uint64_arg(info[1], "b");
    return Napi::Number::New(info.Env(), ranvique::hash_distance(a, b));
}

// Synchronous: the extension of the image format the first bytes of a
// Uint8Array show, as the core tells it ("" for none).
Napi::Value format_extension(const Napi::CallbackInfo &info)
{
    const Napi::Value v = info[0];
    if (!v.IsTypedArray() || v.As<Napi::TypedArray>().TypedArrayType() != napi_uint8_array)
        throw Napi::TypeError::New(info.Env(), "bytes must be a Uint8Array");
    const Napi::Uint8Array bytes = v.As<Napi::Uint8Array>();
    return Napi::String::New(info.Env(), ranvique::format_extension(bytes.Data(), bytes.ByteLength()));
}

// Synchronous: the matchers' message from the template every test helper
// uses (the verdict's helper_message). facts comes from lib/matchers.js:
// texts as strings, counts and scores as numbers, absent parts as null.
Napi::Value helper_message(const Napi::CallbackInfo &info)
{
    const Napi::Object o = info[0].As<Napi::Object>();
    auto text = [&](const char *k) {
        const Napi::Value v = o.Get(k);
        return v.IsString() ? v.As<Napi::String>().Utf8Value() : std::string();
    };
    auto number = [&](const char *k) {
        const Napi::Value v = o.Get(k);
        return v.IsNumber() ? v.As<Napi::Number>().DoubleValue() : 0.0;
    };
    auto count = [&](const char *k) { return static_cast<uint64_t>(number(k)); };
    auto flag = [&](const char *k) { return o.Get(k).ToBoolean().Value(); };
    ranvique::helper_facts f;
    f.received = text("received");
    f.baseline = text("baseline");
    f.matched = flag("matched");
    const Napi::Array reasons = o.Get("reasons").As<Napi::Array>();
    for (uint32_t i = 0; i < reasons.Length(); ++i) f.reasons.push_back(reasons.Get(i).As<Napi::String>().Utf8Value());
    f.size_mismatch = flag("sizeMismatch");
    f.primary_width = static_cast<int>(number("primaryWidth"));
    f.primary_height = static_cast<int>(number("primaryHeight"));
    f.secondary_width = static_cast<int>(number("secondaryWidth"));
    f.secondary_height = static_cast<int>(number("secondaryHeight"));
    f.similarity = number("similarity");
    f.different_pixels = count("differentPixels");
    f.total_pixels = count("totalPixels");
    f.ignored_pixels = count("ignoredPixels");
    f.threshold = number("threshold");
    f.tolerance = static_cast<int>(number("tolerance"));
    f.antialiasing = flag("antialiasing");
    f.antialiased_pixels = count("antialiasedPixels");
    f.shift = flag("shift");
    f.shifted_pixels = count("shiftedPixels");
    f.padded = flag("padded");
    f.has_perceptual = o.Get("perceptual").IsNumber();
    f.perceptual = number("perceptual");
    f.received_file = text("receivedFile");
    f.diff_file = text("diffFile");
    return Napi::String::New(info.Env(), ranvique::helper_message(f));
}

Napi::Object init(Napi::Env env, Napi::Object exports)
{
    exports.Set("compare", Napi::Function::New(env, compare, "compare"));
    exports.Set("phash", Napi::Function::New(env, phash, "phash"));
    exports.Set("hashDistance", Napi::Function::New(env, hash_distance, "hashDistance"));
    exports.Set("helperMessage", Napi::Function::New(env, helper_message, "helperMessage"));
    exports.Set("formatExtension", Napi::Function::New(env, format_extension, "formatExtension"));
    Napi::Array extensions = Napi::Array::New(env);
    for (size_t i = 0; const char *e = ranvique::signature_extension(i); ++i)
        extensions.Set(static_cast<uint32_t>(i), Napi::String::New(env, e));
    exports.Set("FORMAT_EXTENSIONS", extensions);
    // The hosts' shared defaults, defined once in the verdict component.
    exports.Set("DEFAULT_MAX_PIXELS", Napi::BigInt::New(env, ranvique::k_default_max_pixels));
    exports.Set("MAX_JOBS", Napi::Number::New(env, ranvique::k_max_jobs));
    exports.Set("optionTable", Napi::Function::New(env, node_options::option_table, "optionTable"));
    exports.Set("pairFields", Napi::Function::New(env, node_fields::pair_fields, "pairFields"));
    Napi::Array capture = Napi::Array::New(env);
    for (const char *arg : ranvique::k_chromium_capture_args) capture.Set(capture.Length(), arg);
    exports.Set("CHROMIUM_CAPTURE_ARGS", capture);
    exports.Set("similar", Napi::Function::New(env, node_similar::similar, "similar"));
    exports.Set("checkSimilarDistance", Napi::Function::New(env, node_similar::check_distance, "checkSimilarDistance"));
    exports.Set("MAX_SIMILAR_DISTANCE", Napi::Number::New(env, ranvique::k_max_similar_distance));
    exports.Set("DEFAULT_SIMILAR_DISTANCE", Napi::Number::New(env, ranvique::k_default_similar_distance));
#if defined(RANVIQUE_NODE_DIRS)
    exports.Set("compareDirs", Napi::Function::New(env, node_dirs::compare_dirs, "compareDirs"));
    exports.Set("MAX_SHARDS", Napi::Number::New(env, ranvique::dirs::k_max_shards));
    exports.Set("itemFields", Napi::Function::New(env, node_fields::item_fields, "itemFields"));
    exports.Set("approve", Napi::Function::New(env, node_dirs::approve, "approve"));
    exports.Set("baselineTarget", Napi::Function::New(env, node_dirs::baseline_target, "baselineTarget"));
#endif
    return exports;
}

}  // namespace

NODE_API_MODULE(ranvique, init)
