// The comparison's options as the core's table declares them, for
// lib/options.js: one object each with name (as on the command line), kind,
// group (where the command line's help shows it: gates, comparison, output),
// min and max, default (null when the option is off until set), defaultText,
// choices, whenOn (the value an option that is off until set takes when
// switched on without one, else null) and help. Whole numbers are Numbers
// when they fit one exactly, else BigInts (2^64 - 1).
#ifndef RANVIQUE_NODE_OPTIONS_H
#define RANVIQUE_NODE_OPTIONS_H

#include <napi.h>

#include <cstdint>
#include <string>

#include "option_table.h"

namespace node_options {

inline Napi::Value whole(Napi::Env env, uint64_t v)
{
    constexpr uint64_t k_safe = (1ULL << 53) - 1;  // Number.MAX_SAFE_INTEGER
    if (v <= k_safe) return Napi::Number::New(env, static_cast<double>(v));
    return Napi::BigInt::New(env, v);
}

inline Napi::Value option_table(const Napi::CallbackInfo &info)
{
    static const char *const kinds[] = {"bool", "int", "double", "text", "choice", "colour", "rectangles"};
    static const char *const groups[] = {"gates", "comparison", "output"};
    Napi::Env env = info.Env();
    Napi::Array entries = Napi::Array::New(env);
    for (const ranvique::option_decl &d : ranvique::k_option_table) {
        Napi::Object e = Napi::Object::New(env);
        const bool has_default = d.default_text[0] != '\0';
        e.Set("name", d.name);
        e.Set("kind", kinds[d.kind]);
        e.Set("group", groups[d.group]);
        Napi::Value min = env.Null(), max = env.Null(), def = env.Null(), when_on = env.Null();
        if (d.kind == ranvique::OPTION_INT) {
            min = whole(env, d.int_min);
            max = whole(env, d.int_max);
            if (has_default) def = whole(env, d.default_int);
        } else if (d.kind == ranvique::OPTION_DOUBLE) {
            min = Napi::Number::New(env, d.real_min);
            max = Napi::Number::New(env, d.real_max);
            if (has_default) def = Napi::Number::New(env, d.default_real);
            else if (d.default_real != 0.0) when_on = Napi::Number::New(env, d.default_real);
        } else if (d.kind == ranvique::OPTION_BOOL) {
            if (has_default) def = Napi::Boolean::New(env, d.default_bool);
        } else if (has_default) {
            def = Napi::String::New(env, d.default_text);
        }
        e.Set("min", min);
        e.Set("max", max);
        e.Set("default", def);
        e.Set("defaultText", d.default_text);
        e.Set("whenOn", when_on);
        Napi::Array choices = Napi::Array::New(env);
        if (d.choices[0] != '\0') {
            const std::string all(d.choices);
            size_t from = 0;
            for (size_t bar; (bar = all.find('|', from)) != std::string::npos; from = bar + 1)
                choices.Set(choices.Length(), all.substr(from, bar - from));
            choices.Set(choices.Length(), all.substr(from));
        }
        e.Set("choices", choices);
        e.Set("help", d.help);
        entries.Set(entries.Length(), e);
    }
    return entries;
}

}  // namespace node_options

#endif  // RANVIQUE_NODE_OPTIONS_H
