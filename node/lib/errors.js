'use strict';
// The errors of the package. A bad argument is a TypeError or RangeError
// with the code Node's own functions give: ERR_INVALID_ARG_TYPE when the
// value is of the wrong kind, ERR_INVALID_ARG_VALUE when it is of the right
// kind but not allowed. A comparison, hash or folder run that fails rejects
// with an Error of code ERR_RANVIQUE and the library's message.
//
// The addon settles its promises from libuv's callbacks, where no JavaScript
// frame is on the stack: its Error would point nowhere. So the place of the
// call is taken when the call is made (callSite) and becomes the stack of
// the Error that the caller sees (settle).

function typeError(message) {
  const e = new TypeError(message);
  e.code = 'ERR_INVALID_ARG_TYPE';
  return e;
}

// A value of the right kind that is not allowed: a TypeError for a word or
// key that is not one of the choices, a RangeError for a number out of range.
function valueError(message, range) {
  const e = range ? new RangeError(message) : new TypeError(message);
  e.code = 'ERR_INVALID_ARG_VALUE';
  return e;
}

// The caller's frames, taken now (the frames of `fn` and what it called left out).
function callSite(fn) {
  const site = {};
  Error.captureStackTrace(site, fn);
  return site;
}

// The error of a failed native call: the same message, code ERR_RANVIQUE,
// the caller's frames, and what else the addon attached (compareDirs' result).
function ranviqueError(native, site) {
  const message = native && typeof native.message === 'string' ? native.message : String(native);
  const e = new Error(message);
  e.code = 'ERR_RANVIQUE';
  if (native && native.result !== undefined) e.result = native.result;
  const frames = site.stack;
  const first = frames.indexOf('\n    at ');
  e.stack = 'Error: ' + message + (first < 0 ? '' : frames.slice(first));
  return e;
}

// Awaits the addon's promise; a rejection becomes ranviqueError.
async function settle(promise, site) {
  try {
    return await promise;
  } catch (native) {
    throw ranviqueError(native, site);
  }
}

module.exports = { typeError, valueError, callSite, ranviqueError, settle };
