// Decoding of raw window property data as XGetWindowProperty hands it over, kept apart from the
// X connection so that it can be checked with any bytes.
#pragma once

#include <string>
#include <vector>

namespace rewindo {

// Format-32 data is an array of `nitems` longs; any other format gives nothing. At most 32
// values are taken.
std::vector<unsigned long> property_longs(const unsigned char* bytes, int format,
                                          unsigned long nitems);
// `nitems` bytes of text, with every sequence that is not valid UTF-8 dropped.
std::string property_text(const unsigned char* bytes, unsigned long nitems);
// WM_CLASS holds instance NUL class NUL; the class is the last non-empty piece.
std::string last_class_piece(const std::string& wm_class);

}  // namespace rewindo
