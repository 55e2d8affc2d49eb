"""The engine's C API from Python's standard ctypes, without the project's
binding: the same pictures and the same comparison as engine_memory.c, with
the same output.

usage: python3 engine_ctypes.py PATH_OF_LIBRANVIQUE_ENGINE
"""
import ctypes
import sys

W, H = 64, 48
INPUT_PIXELS = 2
OK = 0


class Input(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("kind", ctypes.c_int), ("path", ctypes.c_char_p),
                ("data", ctypes.c_void_p), ("data_size", ctypes.c_size_t), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("channels", ctypes.c_int), ("stride", ctypes.c_size_t)]


class Region(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("x", ctypes.c_int32), ("y", ctypes.c_int32),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32), ("pixels", ctypes.c_uint64)]


class Reason(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("gate", ctypes.c_int), ("value", ctypes.c_double),
                ("limit", ctypes.c_double), ("count", ctypes.c_uint64), ("count_limit", ctypes.c_uint64),
                ("total_pixels", ctypes.c_uint64), ("region", Region), ("primary_width", ctypes.c_int),
                ("primary_height", ctypes.c_int), ("secondary_width", ctypes.c_int),
                ("secondary_height", ctypes.c_int), ("text", ctypes.c_char_p)]


def declare(lib):
    p = ctypes.c_void_p
    signatures = {
        "ranvique_options_new": (p, []),
        "ranvique_options_free": (None, [p]),
        "ranvique_options_set": (ctypes.c_int, [p, ctypes.c_char_p, ctypes.c_char_p]),
        "ranvique_options_message": (ctypes.c_char_p, [p]),
        "ranvique_compare": (ctypes.c_int, [p, ctypes.POINTER(Input), ctypes.POINTER(Input), ctypes.POINTER(p)]),
        "ranvique_result_free": (None, [p]),
        "ranvique_result_message": (ctypes.c_char_p, [p]),
        "ranvique_status_text": (ctypes.c_char_p, [ctypes.c_int]),
        "ranvique_result_similarity": (ctypes.c_float, [p]),
        "ranvique_result_different_pixels": (ctypes.c_uint64, [p]),
        "ranvique_result_total_pixels": (ctypes.c_uint64, [p]),
        "ranvique_result_regions_listed": (ctypes.c_size_t, [p]),
        "ranvique_result_region": (ctypes.POINTER(Region), [p, ctypes.c_size_t]),
        "ranvique_result_passed": (ctypes.c_int, [p]),
        "ranvique_result_reason_count": (ctypes.c_size_t, [p]),
        "ranvique_result_reason": (ctypes.POINTER(Reason), [p, ctypes.c_size_t]),
    }
    for name, (restype, argtypes) in signatures.items():
        f = getattr(lib, name)
        f.restype = restype
        f.argtypes = argtypes


def pictures():
    reference = bytearray(W * H * 4)
    for y in range(H):
        for x in range(W):
            v = (x * 3 + y) & 0xFF
            reference[4 * (y * W + x):4 * (y * W + x) + 4] = bytes((v, v, v, 255))
    frame = bytearray(reference)
    for y in range(20, 25):
        for x in range(30, 40):
            frame[4 * (y * W + x):4 * (y * W + x) + 3] = bytes((255, 0, 0))
    frame[4 * (5 * W + 5)] = (frame[4 * (5 * W + 5)] + 4) & 0xFF
    return reference, frame


def pixels_input(name, buffer):
    data = (ctypes.c_ubyte * len(buffer)).from_buffer(buffer)
    return Input(ctypes.sizeof(Input), INPUT_PIXELS, name, ctypes.cast(data, ctypes.c_void_p), len(buffer),
                 W, H, 4, 0), data


def main():
    lib = ctypes.CDLL(sys.argv[1])
    declare(lib)
    reference, frame = pictures()
    primary, keep_a = pixels_input(b"reference", reference)
    secondary, keep_b = pixels_input(b"frame", frame)
    options = lib.ranvique_options_new()
    for name, value in ((b"threshold", b"0.1"), (b"regions", b"true"), (b"max-region-pixels", b"25")):
        if lib.ranvique_options_set(options, name, value) != OK:
            print(lib.ranvique_options_message(options).decode(), file=sys.stderr)
            return 2
    result = ctypes.c_void_p()
    status = lib.ranvique_compare(options, ctypes.byref(primary), ctypes.byref(secondary), ctypes.byref(result))
    lib.ranvique_options_free(options)
    try:
        if status != OK:
            print("%s: %s" % (lib.ranvique_status_text(status).decode(), lib.ranvique_result_message(result).decode()),
                  file=sys.stderr)
            return 2
        print("similarity %.2f, %d of %d pixels differ" % (lib.ranvique_result_similarity(result),
                                                           lib.ranvique_result_different_pixels(result),
                                                           lib.ranvique_result_total_pixels(result)))
        for k in range(lib.ranvique_result_regions_listed(result)):
            r = lib.ranvique_result_region(result, k).contents
            print("region at %d,%d (%dx%d): %d pixels" % (r.x, r.y, r.width, r.height, r.pixels))
        passed = lib.ranvique_result_passed(result)
        sys.stdout.write("pass\n" if passed else "fail: ")
        for k in range(lib.ranvique_result_reason_count(result)):
            print(lib.ranvique_result_reason(result, k).contents.text.decode())
        return 0 if passed else 1
    finally:
        lib.ranvique_result_free(result)
        del keep_a, keep_b


if __name__ == "__main__":
    sys.exit(main())
