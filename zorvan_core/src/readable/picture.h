// A Graphviz DOT picture of one function as readable mode read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "function.h"
#include "readable/readable.h"

namespace zorvan::readable {

// The function's blocks in address order, each with its instructions,
// edges green for a jump and red for falling through, inside nested boxes
// for the constructs readable mode recognised (`constructs`); `title` heads
// the picture.
std::string render_readable_picture(const Function& function, const std::vector<ConstructSpan>& constructs,
                                    std::string_view title);

}  // namespace zorvan::readable
