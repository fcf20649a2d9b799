// How the command reports a failed file: the Python module's text, the
// function it happened in, and a hint where the module's text says little
// to someone who does not know the GS2 format.
#pragma once

#include <string>
#include <string_view>

#include "decompile.h"

namespace varnline_cli {

// `message` followed by " (HINT)" when one applies, e.g.
// "BytecodeLoaderError: Invalid section type: 9 (not a GS2 bytecode file)".
// `strict` tells whether complete mode was switched off.
std::string with_hint(std::string message, bool strict);

// What follows "path: " for a failure of the pipeline: "function onFire: "
// (or "top-level code: ") when one function failed, then the text with its
// hint.
std::string failure_text(const zorvan::DecompileError& error, bool strict);

// The same prefix for a function met outside the pipeline (graph): the
// name, or none for the top-level code.
std::string function_label(const std::optional<std::string>& name);

}  // namespace varnline_cli
