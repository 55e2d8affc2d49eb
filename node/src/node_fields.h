// The result records, built by walking the declarations of their fields
// (ranvique::pair_fields, and the folder items' ranvique::dirs::item_fields):
// each value converted by its kind, under its Node name (camelCase of the
// declared name). pairFields() and itemFields() hand the declarations to
// JavaScript: name, kind, nullWhen and help, in the records' order.
#ifndef RANVIQUE_NODE_FIELDS_H
#define RANVIQUE_NODE_FIELDS_H

#include <napi.h>

#include <string>

#include "arguments.h"
#include "ranvique_verdict.h"
#if defined(RANVIQUE_NODE_DIRS)
#include "ranvique_dirs.h"
#endif

namespace node_fields {

// A declared field's value as Node holds it (see ranvique::field_kind).
inline Napi::Value field_js(Napi::Env env, ranvique::field_kind kind, const ranvique::field_value &v)
{
    if (!v.present) return env.Null();
    switch (kind) {
    case ranvique::field_kind::flag: return Napi::Boolean::New(env, v.flag);
    case ranvique::field_kind::count: return Napi::Number::New(env, static_cast<double>(v.number));
    case ranvique::field_kind::hash: return Napi::BigInt::New(env, v.number);
    case ranvique::field_kind::score: return Napi::Number::New(env, static_cast<double>(v.score));
    case ranvique::field_kind::text: return Napi::String::New(env, v.text);
    case ranvique::field_kind::size: {
        Napi::Object o = Napi::Object::New(env);
        o.Set("width", Napi::Number::New(env, v.width));
        o.Set("height", Napi::Number::New(env, v.height));
        return o;
    }
    case ranvique::field_kind::texts: {
        Napi::Array a = Napi::Array::New(env, v.texts->size());
        for (size_t i = 0; i < v.texts->size(); ++i) a.Set(static_cast<uint32_t>(i), (*v.texts)[i]);
        return a;
    }
    case ranvique::field_kind::regions: return node_args::region_array(env, *v.regions);
    }
    return env.Null();
}

// compare's result: every field that Node's record has, and its alias.
inline Napi::Object pair_object(Napi::Env env, const ranvique::pair_job &job, const ranvique::pair_outcome &out)
{
    Napi::Object o = Napi::Object::New(env);
    for (const ranvique::pair_field &f : ranvique::pair_fields()) {
        if (!(f.hosts & ranvique::host_node)) continue;
        const Napi::Value v = field_js(env, f.kind, f.get(job, out));
        o.Set(ranvique::node_field_name(f.name), v);
        if (f.node_alias) o.Set(f.node_alias, v);
    }
    return o;
}

inline Napi::Object declaration(Napi::Env env, const char *name, ranvique::field_kind kind, const char *null_when,
                                const char *help)
{
    Napi::Object e = Napi::Object::New(env);
    e.Set("name", ranvique::node_field_name(name));
    e.Set("kind", ranvique::field_kind_name(kind));
    e.Set("nullWhen", null_when);
    e.Set("help", help);
    return e;
}

// The declarations of compare's fields; an alias follows its field, with the
// field's kind and help.
inline Napi::Value pair_fields(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    Napi::Array out = Napi::Array::New(env);
    for (const ranvique::pair_field &f : ranvique::pair_fields()) {
        if (!(f.hosts & ranvique::host_node)) continue;
        out.Set(out.Length(), declaration(env, f.name, f.kind, f.null_when, f.help));
        if (f.node_alias) out.Set(out.Length(), declaration(env, f.node_alias, f.kind, f.null_when, f.help));
    }
    return out;
}

#if defined(RANVIQUE_NODE_DIRS)
// A folder comparison's item.
inline Napi::Object item_object(Napi::Env env, const ranvique::dirs::item &it)
{
    Napi::Object o = Napi::Object::New(env);
    for (const ranvique::dirs::item_field &f : ranvique::dirs::item_fields())
        o.Set(ranvique::node_field_name(f.name),
              field_js(env, f.kind, ranvique::dirs::item_field_value(f, it, ranvique::host_node)));
    return o;
}

// The declarations of an item's fields (nullWhen: the folder component's
// name of Node's rule).
inline Napi::Value item_fields(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    Napi::Array out = Napi::Array::New(env);
    for (const ranvique::dirs::item_field &f : ranvique::dirs::item_fields())
        out.Set(out.Length(), declaration(env, f.name, f.kind, ranvique::dirs::absence_name(f.node_null),
                                          ranvique::dirs::item_field_help(f)));
    return out;
}
#endif

}  // namespace node_fields

#endif  // RANVIQUE_NODE_FIELDS_H
