// The `varnline` extension module: the Decompiler class, the two convenience
// functions, and the mapping of every failure to a Python exception.
//
// Built directly on the CPython C API (multi-phase init, module state, a heap
// type from a spec) so that docstrings, text signatures, write-only attributes
// and argument rules are exactly what Python callers see. The interpreter lock
// is held for the whole of every call except decompile_readable, which works
// on its own copy of the input and releases it. No C++ exception leaves this
// file.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common.h"
#include "compiler/compiler.h"
#include "decompile.h"
#include "readable/readable.h"

namespace {

using zorvan::DecompileError;
using zorvan::DecompileOptions;
using zorvan::Result;

// CPython zero-fills this block before module_exec runs, so the pointer is null until the type
// exists. From then on it is a strong reference, reported by module_traverse and released by
// module_clear.
struct ModuleState {
  PyObject* decompiler_type;
};

struct DecompilerObject {
  PyObject_HEAD
  PyObject* indent_style;  // an exact str, as given (copied out of subclasses)
  bool minified;
  bool no_ssa;
  bool format_hex;
};

// ---- C++ boundary ---------------------------------------------------------

// Runs `body`, which returns a new reference or nullptr with an exception set,
// and turns any C++ exception it throws into a Python exception.
template <class Body>
PyObject* guarded(const char* call, Body&& body) noexcept {
  // The handlers run from specific to general: std::bad_alloc derives from std::exception, so
  // placing it later would turn a MemoryError into a RuntimeError. Since the function is noexcept,
  // an exception that got past them would end the process.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_Format(PyExc_RuntimeError, "internal error in %s: %s", call, error.what());
  } catch (...) {
    PyErr_Format(PyExc_RuntimeError, "internal error in %s", call);
  }
  // Reached after the two RuntimeError handlers, with the Python exception already set; nullptr is
  // what tells the interpreter to look for it.
  return nullptr;
}

// Sets the Python exception for `error` and returns nullptr on every path, so a caller can write
// `return raise(...)` in a function that returns a new reference.
PyObject* raise(const DecompileError& error) {
  PyObject* type = PyExc_RuntimeError;
  switch (error.kind) {
    case DecompileError::Kind::Os: type = PyExc_OSError; break;
    case DecompileError::Kind::Value: type = PyExc_ValueError; break;
    case DecompileError::Kind::Runtime: type = PyExc_RuntimeError; break;
    case DecompileError::Kind::Lookup: type = PyExc_LookupError; break;
  }
  // Decoding with "replace" lets a message that quotes raw bytes still be reported: a bad byte
  // becomes U+FFFD instead of raising a UnicodeDecodeError that would hide the real failure.
  PyObject* message = PyUnicode_DecodeUTF8(error.message.data(), static_cast<Py_ssize_t>(error.message.size()),
                                           "replace");
  if (message == nullptr) return nullptr;
  // A single message argument: OSError keeps errno and strerror unset.
  PyErr_SetObject(type, message);
  // PyErr_SetObject takes its own reference, so the local one is dropped here.
  Py_DECREF(message);
  return nullptr;
}

PyObject* to_python(const Result<std::string, DecompileError>& result) {
  if (!result) return raise(result.error());
  return PyUnicode_DecodeUTF8(result->data(), static_cast<Py_ssize_t>(result->size()), "strict");
}

// ---- argument rules -------------------------------------------------------

bool check_type(PyObject* value, PyTypeObject* type, const char* type_name, const char* where,
                const char* argument) {
  // Subclasses pass too, so a str that is to be stored goes through exact_str afterwards. On a
  // mismatch the TypeError is already set and the caller just returns nullptr.
  if (PyObject_TypeCheck(value, type)) return true;
  PyErr_Format(PyExc_TypeError, "%s argument '%s' must be %s, not %.200s", where, argument, type_name,
               Py_TYPE(value)->tp_name);
  return false;
}

// Python's bool cannot be subclassed, so a value that passes is either Py_True or Py_False. The
// later `== Py_True` pointer comparisons rely on this; 1 or None is refused, not judged by
// truthiness.
bool check_bool(PyObject* value, const char* where, const char* argument) {
  return check_type(value, &PyBool_Type, "bool", where, argument);
}
bool check_str(PyObject* value, const char* where, const char* argument) {
  return check_type(value, &PyUnicode_Type, "str", where, argument);
}
bool check_bytes(PyObject* value, const char* where, const char* argument) {
  return check_type(value, &PyBytes_Type, "bytes", where, argument);
}

// An exact str holding the same text as `value` (a str or a str subclass).
PyObject* exact_str(PyObject* value) {
  // Both branches return a new reference, so the caller releases the result the same way whether
  // or not a copy was made.
  if (PyUnicode_CheckExact(value)) return Py_NewRef(value);
  return PyUnicode_FromObject(value);
}

// The bytes of a path as the operating system sees them.
bool path_bytes(PyObject* filename, std::string& out) {
  // This applies the interpreter's filesystem encoding and error handler, so on POSIX a name that
  // Python decoded with surrogate escapes turns back into its original bytes.
  PyObject* encoded = PyUnicode_EncodeFSDefault(filename);
  if (encoded == nullptr) return false;
  out.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
  Py_DECREF(encoded);
  return true;
}

// ---- options --------------------------------------------------------------

struct Options {
  bool minified = false;
  bool format_hex = true;
  PyObject* indent_style = nullptr;  // borrowed; nullptr means "allman"
};

// Builds the emitter configuration of one call. The brace layout is K&R when
// the style, lower-cased by str.lower (full Unicode rules), is exactly "kandr".
bool make_options(const Options& options, DecompileOptions& out) {
  bool kandr = false;
  if (options.indent_style != nullptr) {
    PyObject* lowered = PyObject_CallMethod(options.indent_style, "lower", nullptr);
    if (lowered == nullptr) return false;
    kandr = PyUnicode_Check(lowered) && PyUnicode_CompareWithASCIIString(lowered, "kandr") == 0;
    Py_DECREF(lowered);
  }
  out.emitter = zorvan::make_emitter_config(options.minified, options.format_hex, kandr);
  return true;
}

// The style pointer is borrowed from `self`, so the result is good for the current call only:
// assigning indent_style later may free the string it points to.
Options options_of(DecompilerObject* self) {
  return Options{self->minified, self->format_hex, self->indent_style};
}

// ---- the three operations -------------------------------------------------

PyObject* run_decompile_file(const char* call, PyObject* filename, const Options& options) {
  return guarded(call, [&]() -> PyObject* {
    DecompileOptions decompile_options;
    if (!make_options(options, decompile_options)) return nullptr;
    std::string path;
    if (!path_bytes(filename, path)) return nullptr;
    auto bytes = zorvan::read_file(path);
    // The error's kind picks the Python type in raise, so a failure of kind Os surfaces as OSError
    // and not as a generic RuntimeError.
    if (!bytes) return raise(bytes.error());
    return to_python(zorvan::decompile_module(*bytes, decompile_options));
  });
}

PyObject* run_decompile_bytes(const char* call, PyObject* bytecode, const Options& options) {
  return guarded(call, [&]() -> PyObject* {
    DecompileOptions decompile_options;
    if (!make_options(options, decompile_options)) return nullptr;
    std::string_view view(PyBytes_AS_STRING(bytecode), static_cast<size_t>(PyBytes_GET_SIZE(bytecode)));
    return to_python(zorvan::decompile_module(view, decompile_options));
  });
}

PyObject* run_decompile_function(const char* call, PyObject* filename, PyObject* function_name,
                                 const Options& options) {
  // The file is read before the name is converted, so an unreadable file is reported even when the
  // name is unusable too.
  return guarded(call, [&]() -> PyObject* {
    DecompileOptions decompile_options;
    if (!make_options(options, decompile_options)) return nullptr;
    std::string path;
    if (!path_bytes(filename, path)) return nullptr;
    auto bytes = zorvan::read_file(path);
    if (!bytes) return raise(bytes.error());

    Py_ssize_t name_size = 0;
    // The UTF-8 buffer is cached inside the str object and lives as long as it does, so there is
    // nothing to free. The explicit size keeps a name with an embedded NUL from being cut short.
    const char* name = PyUnicode_AsUTF8AndSize(function_name, &name_size);
    if (name == nullptr) {
      // Lone surrogates: no name read from a file can hold one. Check the
      // file first so that its errors still come out, then report the name.
      PyErr_Clear();
      // The probe name is a single NUL byte, with its length given because a plain "\0" literal
      // would convert to an empty view. A Lookup error from the probe is dropped, as it would
      // quote the probe and not the caller's name; an error of another kind is raised as it is.
      auto module_text = zorvan::decompile_named_function(*bytes, std::string_view("\0", 1), decompile_options);
      if (!module_text && module_text.error().kind != DecompileError::Kind::Lookup) return raise(module_text.error());
      // %U formats the str object itself, so the lone surrogates that stopped the UTF-8 conversion
      // do not stop the message.
      PyErr_Format(PyExc_LookupError, "Function '%U' not found", function_name);
      return nullptr;
    }
    return to_python(zorvan::decompile_named_function(*bytes, std::string_view(name, static_cast<size_t>(name_size)),
                                                      decompile_options));
  });
}

// ---- Decompiler type ------------------------------------------------------

PyObject* Decompiler_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"minified", "no_ssa", "indent_style", "format_hex", nullptr};
  PyObject* minified = Py_False;
  PyObject* no_ssa = Py_False;
  PyObject* indent_style = nullptr;
  PyObject* format_hex = Py_True;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOO:Decompiler", const_cast<char**>(keywords), &minified,
                                   &no_ssa, &indent_style, &format_hex))
    return nullptr;
  // An omitted indent_style stays nullptr and skips its check, but an explicit None is refused
  // with a TypeError. All checks run before anything is allocated, so these early returns have
  // nothing to release.
  if (!check_bool(minified, "Decompiler()", "minified") || !check_bool(no_ssa, "Decompiler()", "no_ssa") ||
      (indent_style != nullptr && !check_str(indent_style, "Decompiler()", "indent_style")) ||
      !check_bool(format_hex, "Decompiler()", "format_hex"))
    return nullptr;

  // The string is made before the object, so no instance can exist without a style; if the
  // allocation then fails, the string is the one thing to release.
  PyObject* style = indent_style != nullptr ? exact_str(indent_style) : PyUnicode_FromString("allman");
  if (style == nullptr) return nullptr;
  allocfunc alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  auto* self = reinterpret_cast<DecompilerObject*>(alloc(type, 0));
  if (self == nullptr) {
    Py_DECREF(style);
    return nullptr;
  }
  self->indent_style = style;
  self->minified = minified == Py_True;
  self->no_ssa = no_ssa == Py_True;
  self->format_hex = format_hex == Py_True;
  return reinterpret_cast<PyObject*>(self);
}

void Decompiler_dealloc(PyObject* object) {
  auto* self = reinterpret_cast<DecompilerObject*>(object);
  // The type is read before the object's memory is freed and released last, because each instance
  // of a heap type owns a reference to it. Without that release the type would never be freed;
  // releasing it earlier could destroy the type while its free slot is still needed.
  PyTypeObject* type = Py_TYPE(object);
  Py_CLEAR(self->indent_style);
  freefunc free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(object);
  Py_DECREF(type);
}

PyObject* Decompiler_decompile_file(PyObject* object, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"filename", nullptr};
  PyObject* filename = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:decompile_file", const_cast<char**>(keywords), &filename))
    return nullptr;
  // Just str is accepted: a bytes path or a pathlib.Path raises TypeError, so callers convert with
  // str() or os.fspath() first.
  if (!check_str(filename, "decompile_file()", "filename")) return nullptr;
  return run_decompile_file("Decompiler.decompile_file", filename,
                            options_of(reinterpret_cast<DecompilerObject*>(object)));
}

PyObject* Decompiler_decompile_bytes(PyObject* object, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"bytecode", nullptr};
  PyObject* bytecode = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:decompile_bytes", const_cast<char**>(keywords), &bytecode))
    return nullptr;
  if (!check_bytes(bytecode, "decompile_bytes()", "bytecode")) return nullptr;
  return run_decompile_bytes("Decompiler.decompile_bytes", bytecode,
                             options_of(reinterpret_cast<DecompilerObject*>(object)));
}

PyObject* Decompiler_decompile_function(PyObject* object, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"filename", "function_name", nullptr};
  PyObject* filename = nullptr;
  PyObject* function_name = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:decompile_function", const_cast<char**>(keywords), &filename,
                                   &function_name))
    return nullptr;
  // Both arguments are checked before the file is touched, so a wrong type is reported even when
  // the path does not exist.
  if (!check_str(filename, "decompile_function()", "filename") ||
      !check_str(function_name, "decompile_function()", "function_name"))
    return nullptr;
  return run_decompile_function("Decompiler.decompile_function", filename, function_name,
                                options_of(reinterpret_cast<DecompilerObject*>(object)));
}

// Write-only options: no getter, so reading raises the interpreter's own
// AttributeError; deleting is refused here.
int set_bool_option(DecompilerObject* self, PyObject* value, bool DecompilerObject::*field, const char* name) {
  // CPython calls a setter with a null value for `del obj.attr`, so this test has to come before
  // the type check, which would dereference the pointer.
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  if (!PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "attribute '%s' must be bool, not %.200s", name, Py_TYPE(value)->tp_name);
    return -1;
  }
  // The pointer to member lets the three boolean setters share this body. The field changes only
  // after both checks pass, so a refused assignment leaves the old value in place.
  self->*field = value == Py_True;
  return 0;
}

int Decompiler_set_minified(PyObject* object, PyObject* value, void*) {
  return set_bool_option(reinterpret_cast<DecompilerObject*>(object), value, &DecompilerObject::minified, "minified");
}
int Decompiler_set_no_ssa(PyObject* object, PyObject* value, void*) {
  return set_bool_option(reinterpret_cast<DecompilerObject*>(object), value, &DecompilerObject::no_ssa, "no_ssa");
}
int Decompiler_set_format_hex(PyObject* object, PyObject* value, void*) {
  return set_bool_option(reinterpret_cast<DecompilerObject*>(object), value, &DecompilerObject::format_hex,
                         "format_hex");
}
int Decompiler_set_indent_style(PyObject* object, PyObject* value, void*) {
  auto* self = reinterpret_cast<DecompilerObject*>(object);
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "attribute 'indent_style' must be str, not %.200s", Py_TYPE(value)->tp_name);
    return -1;
  }
  PyObject* style = exact_str(value);
  if (style == nullptr) return -1;
  // Py_SETREF stores the new pointer before releasing the old string, so the field never points at
  // a freed object.
  Py_SETREF(self->indent_style, style);
  return 0;
}

// The detour through void (*)(void) avoids a compiler warning about casting a three-argument
// function to PyCFunction; METH_KEYWORDS tells CPython to pass the third argument. The text up to
// "--" becomes __text_signature__, so it must follow that exact form. The type keeps pointers into
// this table, so it needs static storage.
PyMethodDef decompiler_methods[] = {
    {"decompile_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(Decompiler_decompile_file)),
     METH_VARARGS | METH_KEYWORDS, "decompile_file($self, filename)\n--\n\n"},
    {"decompile_bytes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(Decompiler_decompile_bytes)),
     METH_VARARGS | METH_KEYWORDS, "decompile_bytes($self, bytecode)\n--\n\n"},
    {"decompile_function",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(Decompiler_decompile_function)),
     METH_VARARGS | METH_KEYWORDS, "decompile_function($self, filename, function_name)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// With a null getter an attribute can be assigned but not read. The all-null entry ends the table.
PyGetSetDef decompiler_getset[] = {
    {"minified", nullptr, Decompiler_set_minified, nullptr, nullptr},
    {"no_ssa", nullptr, Decompiler_set_no_ssa, nullptr, nullptr},
    {"indent_style", nullptr, Decompiler_set_indent_style, nullptr, nullptr},
    {"format_hex", nullptr, Decompiler_set_format_hex, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot decompiler_slots[] = {
    {Py_tp_doc, const_cast<char*>("Decompiler(minified=False, no_ssa=False, indent_style=..., format_hex=True)\n--\n\n"
                                  "Decompiler class for GS2 bytecode")},
    {Py_tp_new, reinterpret_cast<void*>(Decompiler_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Decompiler_dealloc)},
    {Py_tp_methods, decompiler_methods},
    {Py_tp_getset, decompiler_getset},
    {0, nullptr},
};

PyType_Spec decompiler_spec = {
    "varnline.Decompiler",
    sizeof(DecompilerObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    decompiler_slots,
};

// ---- module functions -----------------------------------------------------

PyObject* module_decompile_file(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"filename", nullptr};
  PyObject* filename = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:decompile_file", const_cast<char**>(keywords), &filename))
    return nullptr;
  if (!check_str(filename, "decompile_file()", "filename")) return nullptr;
  return run_decompile_file("decompile_file", filename, Options{});
}

PyObject* module_decompile_bytes(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"bytecode", nullptr};
  PyObject* bytecode = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:decompile_bytes", const_cast<char**>(keywords), &bytecode))
    return nullptr;
  if (!check_bytes(bytecode, "decompile_bytes()", "bytecode")) return nullptr;
  return run_decompile_bytes("decompile_bytes", bytecode, Options{});
}

// compile_source(source: str) -> bytes; ValueError("line L, column C: ...").
PyObject* module_compile_source(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"source", nullptr};
  PyObject* source = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:compile_source", const_cast<char**>(keywords), &source))
    return nullptr;
  if (!check_str(source, "compile_source()", "source")) return nullptr;
  return guarded("compile_source", [&]() -> PyObject* {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(source, &size);  // UnicodeEncodeError is a ValueError
    if (text == nullptr) return nullptr;
    auto bytes = zorvan::compiler::compile_source(std::string_view(text, static_cast<size_t>(size)));
    if (!bytes) {
      const auto& e = bytes.error();
      std::string message =
          "line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ": " + e.message;
      PyObject* value = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
      if (value == nullptr) return nullptr;
      PyErr_SetObject(PyExc_ValueError, value);
      Py_DECREF(value);
      return nullptr;
    }
    // The size is passed explicitly because bytecode may contain zero bytes; the data is copied
    // into the new bytes object before the compiler's result goes away.
    return PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size()));
  });
}

// decompile_readable(data, function_name=None, *, indent_style="allman",
//                    format_hex=False, verify=True) -> str
PyObject* module_decompile_readable(PyObject*, PyObject* args, PyObject* kwargs) {
  // In the format below, `|` starts the optional arguments and `$` makes those after function_name
  // keyword-only. The data argument is not type-checked here; PyObject_GetBuffer rejects
  // unsuitable objects later.
  static const char* keywords[] = {"data", "function_name", "indent_style", "format_hex", "verify", nullptr};
  PyObject* data = nullptr;
  PyObject* function_name = Py_None;
  PyObject* indent_style = nullptr;
  PyObject* format_hex = Py_False;
  PyObject* verify = Py_True;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$OOO:decompile_readable", const_cast<char**>(keywords), &data,
                                   &function_name, &indent_style, &format_hex, &verify))
    return nullptr;
  constexpr const char* where = "decompile_readable()";
  if ((function_name != Py_None && !check_str(function_name, where, "function_name")) ||
      (indent_style != nullptr && !check_str(indent_style, where, "indent_style")) ||
      !check_bool(format_hex, where, "format_hex") || !check_bool(verify, where, "verify"))
    return nullptr;
  return guarded("decompile_readable", [&]() -> PyObject* {
    zorvan::readable::ReadableOptions options;
    options.format_hex = format_hex == Py_True;
    options.verify = verify == Py_True;
    if (indent_style != nullptr) {
      // The caller's object is used directly, not an exact copy, so a str subclass may run its own
      // lower() and return something else. The PyUnicode_Check guards keep the comparisons from
      // reading a non-string.
      PyObject* lowered = PyObject_CallMethod(indent_style, "lower", nullptr);
      if (lowered == nullptr) return nullptr;
      const bool kandr = PyUnicode_Check(lowered) && PyUnicode_CompareWithASCIIString(lowered, "kandr") == 0;
      const bool allman = PyUnicode_Check(lowered) && PyUnicode_CompareWithASCIIString(lowered, "allman") == 0;
      Py_DECREF(lowered);
      if (!kandr && !allman) {
        PyErr_Format(PyExc_ValueError, "indent_style must be 'allman' or 'kandr', not %R", indent_style);
        return nullptr;
      }
      options.kandr = kandr;
    }
    // The name is copied into a std::string while the lock is held, so the work below touches no
    // Python object. An empty optional stands for None, meaning no single function was asked for.
    std::optional<std::string> name;
    if (function_name != Py_None) {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(function_name, &size);
      if (text == nullptr) {
        // Lone surrogates: no function of a file is named so.
        PyErr_Clear();
        PyErr_Format(PyExc_LookupError, "Function '%U' not found", function_name);
        return nullptr;
      }
      name.emplace(text, static_cast<size_t>(size));
    }
    // Any bytes-like object; the work runs on a copy, without the lock.
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so a str fails with TypeError and a
    // strided memoryview with BufferError.
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return nullptr;
    // Copying matters because another thread could change or resize a bytearray once the lock is
    // released.
    std::string bytes(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
    PyBuffer_Release(&view);

    // Both variables are declared outside the unlocked region because the Py_BEGIN_ALLOW_THREADS
    // and Py_END_ALLOW_THREADS macros open and close a brace scope. The optional allows the result
    // to be built later, inside that scope.
    std::optional<Result<zorvan::readable::ReadableText, DecompileError>> result;
    std::exception_ptr failure;
    Py_BEGIN_ALLOW_THREADS
    try {
      std::optional<std::string_view> wanted;
      if (name) wanted = *name;
      result.emplace(zorvan::readable::decompile_readable(bytes, wanted, options));
    } catch (...) {
      // An exception must not leave the unlocked region directly: it would skip
      // Py_END_ALLOW_THREADS, and guarded would then call the Python API without the lock. It is
      // stored here and rethrown once the lock is held again.
      failure = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (failure) std::rethrow_exception(failure);
    if (!*result) return raise((*result).error());
    // A reference is enough, as the text is trimmed in place: for a named function "f\n" becomes
    // "f", while whole-module output keeps its last line feed.
    std::string& text = (*result)->text;
    // A single function comes without its final line feed.
    if (name && !text.empty() && text.back() == '\n') text.pop_back();
    // String literals keep their bytes: text that is no UTF-8 survives as
    // surrogate escapes.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  });
}

PyMethodDef module_functions[] = {
    {"decompile_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(module_decompile_file)),
     METH_VARARGS | METH_KEYWORDS,
     "decompile_file(filename)\n--\n\nConvenience function to decompile a GS2 bytecode file"},
    {"decompile_bytes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(module_decompile_bytes)),
     METH_VARARGS | METH_KEYWORDS,
     "decompile_bytes(bytecode)\n--\n\nConvenience function to decompile GS2 bytecode from bytes"},
    {"compile_source", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(module_compile_source)),
     METH_VARARGS | METH_KEYWORDS,
     "compile_source(source)\n--\n\nCompile GS2 source text to the bytes of a .gs2bc file"},
    {"decompile_readable",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(module_decompile_readable)),
     METH_VARARGS | METH_KEYWORDS,
     "decompile_readable($module, data, function_name=None, *, indent_style='allman', format_hex=False,"
     " verify=True)\n--\n\n"
     "Decompile GS2 bytecode into readable GS2 source, each function compiled back and checked"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- module ---------------------------------------------------------------

ModuleState* state_of(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

int module_exec(PyObject* module) {
  // Members in this order: Decompiler, decompile_file, decompile_bytes, compile_source,
  // decompile_readable.
  PyObject* type = PyType_FromModuleAndSpec(module, &decompiler_spec, nullptr);
  if (type == nullptr) return -1;
  // Storing the type before the remaining steps means that if one of them fails, freeing the
  // module still releases it through module_clear. PyModule_AddType takes a reference of its own.
  state_of(module)->decompiler_type = type;  // owns the new reference
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type)) < 0) return -1;
  if (PyModule_AddFunctions(module, module_functions) < 0) return -1;
  // The package version from pyproject.toml, the same `varnline --version` prints.
  return PyModule_AddStringConstant(module, "__version__", VARNLINE_VERSION);
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  ModuleState* state = state_of(module);
  // Py_VISIT hides a return: a nonzero result from `visit` leaves the function at once. The null
  // test covers a module whose state has not been allocated yet.
  if (state != nullptr) Py_VISIT(state->decompiler_type);
  return 0;
}

int module_clear(PyObject* module) {
  ModuleState* state = state_of(module);
  // Py_CLEAR nulls the field, so the collector's clear followed by module_free does not release
  // the type twice.
  if (state != nullptr) Py_CLEAR(state->decompiler_type);
  return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// The state size makes each module object carry its own ModuleState. The method table is left null
// because module_exec adds the functions itself, after the type, which fixes the member order.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "varnline",
    "Zorvan GS2 Bytecode Decompiler for Python",
    sizeof(ModuleState),
    nullptr,
    module_slots,
    module_traverse,
    module_clear,
    module_free,
};

}  // namespace

// In multi-phase initialisation this returns the definition, not a module; the import system then
// creates the module and runs module_exec on it.
PyMODINIT_FUNC PyInit_varnline(void) { return PyModuleDef_Init(&module_def); }
