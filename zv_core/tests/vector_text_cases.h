/*
 * Pairs malformed vector texts with the exact message each must raise, in one table that several
 * tests can loop over, so that both readers are held to the same wording.
 */
#ifndef ZV_CORE_TESTS_VECTOR_TEXT_CASES_H
#define ZV_CORE_TESTS_VECTOR_TEXT_CASES_H

// Refused vector texts and their messages, read by both the Vector reader and the
// standard vector reader (the two forms differ only in blanks, which they skip).
struct VectorTextCase {
  const char* text;
  const char* message;
};

// The word before the size is matched by case and needs a blank after its colon: "Size:2" is read
// as one word. Value numbers count from 0. In "Size: 2 { 1 2" the text ends right after the 2, so
// the end is met during value 1; in "Size: 3 { 1 2 " the blank completes the 2 and the end is met
// during value 2.
inline const VectorTextCase kVectorTextRefusals[] = {
    {" \n ", "vector input operator : Stream is empty before reading has begun"},
    {"size: 2 { 1 2 }", "vector input operator : expected first value to be Size: but instead read \"size:\"\n"},
    {"Size:2 { 1 2 }", "vector input operator : expected first value to be Size: but instead read \"Size:2\"\n"},
    {"Size: x { }",
     "vector input operator : Error when reading vector size, value read was \"x\" which could not be input into an "
     "integer"},
    {"Size: -1 { }", "vector input operator : Error when reading vector size, value read was -1 which is negative"},
    {"Size: 1 [ 1 }", "vector input operator : Error after reading vector size, expected \"{\" but read \"[\""},
    {"Size: 2 { 1 2", "vector input operator : Error when reading vector contents. Eof was reached during value 1 of 2"},
    {"Size: 3 { 1 2 ", "vector input operator : Error when reading vector contents. Eof was reached during value 2 of 3"},
    {"Size: 2 { 1 2 ]", "vector input operator : Error after reading vector contents, expected \"}\" but read \"]\""},
    {"Size: 2 { 1 x }", "vector input operator : Error after reading vector contents, expected \"}\" but read \"{\""},
};

#endif
