// compareDirs: the folder comparison on one thread of libuv's pool (which
// then compares the pairs on the component's own threads, `jobs` at once).
// Included by addon.cpp when the folder comparison sources are present.
#ifndef RANVIQUE_NODE_DIRS_H
#define RANVIQUE_NODE_DIRS_H

#include <napi.h>

#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "node_fields.h"
#include "ranvique_core.h"
#include "ranvique_dirs.h"

namespace node_dirs {

namespace rd = ranvique::dirs;

inline Napi::Value optional_string(Napi::Env env, const std::string &s)
{
    return s.empty() ? env.Null() : Napi::Value(Napi::String::New(env, s));
}

inline std::vector<std::string> string_list(const Napi::Value &v)
{
    std::vector<std::string> out;
    Napi::Array a = v.As<Napi::Array>();
    for (uint32_t i = 0; i < a.Length(); ++i) out.push_back(a.Get(i).As<Napi::String>().Utf8Value());
    return out;
}

class dirs_worker : public Napi::AsyncWorker {
public:
    dirs_worker(Napi::Env env, std::string baseline, std::string actual)
        : Napi::AsyncWorker(env, "quillmar-ranvique"),
          deferred_(Napi::Promise::Deferred::New(env)),
          baseline_(std::move(baseline)),
          actual_(std::move(actual))
    {
    }

    Napi::Promise promise() const { return deferred_.Promise(); }

    rd::options options;
    node_args::compare_settings settings;

protected:
    void Execute() override
    {
        settings.attach(options.compare);
        result_ = rd::run(baseline_, actual_, options);
    }

    void OnOK() override
    {
        Napi::Env env = Env();
        Napi::Object value = result_value(env);
        // The whole run failed, or the report or the update did: a rejection
        // that still carries whatever was compared.
        if (!result_.message.empty()) {
            Napi::Error error = Napi::Error::New(env, result_.message);
            error.Value().Set("result", value);
            deferred_.Reject(error.Value());
            return;
        }
        deferred_.Resolve(value);
    }

    void OnError(const Napi::Error &error) override { deferred_.Reject(error.Value()); }

private:
    Napi::Object result_value(Napi::Env env)
    {
        static const char *const outcomes[] = {"ok", "failed", "error"};
        Napi::Object summary = Napi::Object::New(env);
        const rd::summary &c = result_.counts;
        summary.Set("passed", Napi::Number::New(env, static_cast<double>(c.passed)));
        summary.Set("changed", Napi::Number::New(env, static_cast<double>(c.changed)));
        summary.Set("new", Napi::Number::New(env, static_cast<double>(c.added)));
        summary.Set("deleted", Napi::Number::New(env, static_cast<double>(c.deleted)));
        summary.Set("errors", Napi::Number::New(env, static_cast<double>(c.errors)));
        summary.Set("total", Napi::Number::New(env, static_cast<double>(c.total())));
        summary.Set("outcome", Napi::String::New(env, outcomes[static_cast<int>(result_.code)]));
        summary.Set("report", optional_string(env, options.report));
        Napi::Array notes = Napi::Array::New(env, result_.notes.size());
        for (size_t i = 0; i < result_.notes.size(); ++i) notes.Set(static_cast<uint32_t>(i), result_.notes[i]);
        summary.Set("notes", notes);
        summary.Set("run", optional_string(env, result_.run));

        Napi::Array items = Napi::Array::New(env, result_.items.size());
        for (size_t i = 0; i < result_.items.size(); ++i) {
            items.Set(static_cast<uint32_t>(i), node_fields::item_object(env, result_.items[i]));
        }
        Napi::Object out = Napi::Object::New(env);
        // outcome on the result, as in Python; summary.outcome is its former place, kept.
        out.Set("outcome", Napi::String::New(env, outcomes[static_cast<int>(result_.code)]));
        out.Set("summary", summary);
        out.Set("items", items);
        return out;
    }

    Napi::Promise::Deferred deferred_;
    std::string baseline_, actual_;
    rd::result result_;
};

// compareDirs(baseline, actual, options) with options normalised by
// lib/dirs.js: the compare options of lib/options.js (without diff) and
// include, exclude, maskDir, the gates (node_args::gates_arg), jobs,
// allowNew, allowDeleted, allowEmpty, report, reportAll, update, prune,
// shardIndex, shardCount (both 0: every path).
inline Napi::Value compare_dirs(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    std::string baseline = info[0].As<Napi::String>().Utf8Value();
    std::string actual = info[1].As<Napi::String>().Utf8Value();
    Napi::Object o = info[2].As<Napi::Object>();
    auto w = std::make_unique<dirs_worker>(env, std::move(baseline), std::move(actual));
    rd::options &d = w->options;
    w->settings.read(o, d.compare);
    d.decode_identical = w->settings.decode_identical;
    d.regions = w->settings.regions;
    d.max_regions = w->settings.max_regions;
    d.include = string_list(o.Get("include"));
    d.exclude = string_list(o.Get("exclude"));
    if (o.Get("maskDir").IsString()) d.mask_dir = o.Get("maskDir").As<Napi::String>().Utf8Value();
    d.gate = node_args::gates_arg(o);
    d.jobs = o.Get("jobs").As<Napi::Number>().Int32Value();
    d.allow_new = o.Get("allowNew").ToBoolean().Value();
    d.allow_deleted = o.Get("allowDeleted").ToBoolean().Value();
    d.allow_empty = o.Get("allowEmpty").ToBoolean().Value();
    if (o.Get("report").IsString()) d.report = o.Get("report").As<Napi::String>().Utf8Value();
    d.report_all = o.Get("reportAll").ToBoolean().Value();
    d.update = o.Get("update").ToBoolean().Value();
    d.prune = o.Get("prune").ToBoolean().Value();
    d.shard_index = o.Get("shardIndex").As<Napi::Number>().Uint32Value();
    d.shard_count = o.Get("shardCount").As<Napi::Number>().Uint32Value();
    return node_args::queued(std::move(w));
}

// approve(reportDir, paths, allChanged) with arguments checked by
// lib/dirs.js: the folder component's approve on one thread of libuv's pool.
// Resolves with the actions ({path, status, text}); rejects with the
// component's message, carrying the actions done before a failure midway.
class approve_worker : public Napi::AsyncWorker {
public:
    approve_worker(Napi::Env env, std::string report_dir, std::vector<std::string> paths, bool all_changed,
                   std::string run)
        : Napi::AsyncWorker(env, "quillmar-ranvique"),
          deferred_(Napi::Promise::Deferred::New(env)),
          report_dir_(std::move(report_dir)),
          paths_(std::move(paths)),
          all_changed_(all_changed),
          run_(std::move(run))
    {
    }

    Napi::Promise promise() const { return deferred_.Promise(); }

protected:
    void Execute() override { result_ = rd::approve(report_dir_, paths_, all_changed_, run_); }

    void OnOK() override
    {
        Napi::Env env = Env();
        Napi::Array actions = Napi::Array::New(env, result_.actions.size());
        for (size_t i = 0; i < result_.actions.size(); ++i) {
            const rd::approval &a = result_.actions[i];
            Napi::Object o = Napi::Object::New(env);
            o.Set("path", a.path);
            o.Set("status", rd::status_name(a.state));
            o.Set("text", a.text);
            o.Set("alreadyApproved", Napi::Boolean::New(env, a.already));
            actions.Set(static_cast<uint32_t>(i), o);
        }
        if (!result_.ok) {
            Napi::Error error = Napi::Error::New(env, result_.message);
            error.Value().Set("result", actions);
            deferred_.Reject(error.Value());
            return;
        }
        deferred_.Resolve(actions);
    }

    void OnError(const Napi::Error &error) override { deferred_.Reject(error.Value()); }

private:
    Napi::Promise::Deferred deferred_;
    std::string report_dir_;
    std::vector<std::string> paths_;
    bool all_changed_;
    std::string run_;
    rd::approve_result result_;
};

inline Napi::Value approve(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    return node_args::queued(std::make_unique<approve_worker>(env, info[0].As<Napi::String>().Utf8Value(),
                                                              string_list(info[1]), info[2].ToBoolean().Value(),
                                                              info[3].As<Napi::String>().Utf8Value()));
}

// baselineTarget(folder, file): where a baseline file is written, by the
// folder component's one rule for links (synchronous: a few system calls).
// Returns the real target, or throws the refusal.
inline Napi::Value baseline_target(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    std::string target, message;
    if (!rd::write_baseline_target(info[0].As<Napi::String>().Utf8Value(), info[1].As<Napi::String>().Utf8Value(),
                                   &target, &message)) {
        Napi::Error::New(env, message).ThrowAsJavaScriptException();
        return env.Undefined();
    }
    return Napi::String::New(env, target);
}

}  // namespace node_dirs

#endif  // RANVIQUE_NODE_DIRS_H
