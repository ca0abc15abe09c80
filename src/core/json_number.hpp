#pragma once

#include <string>

namespace tavrin {

// A finite number as JSON text: the shortest digits that read back to the same value, written
// plainly within sixteen integer digits and five leading fraction zeros, otherwise with an
// exponent; whole numbers keep ".0" (0.0, 100.0, 1e21, 0.000123, 1.5e-7).
std::string json_number(double value);

}  // namespace tavrin
