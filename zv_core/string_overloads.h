#ifndef ZV_CORE_STRING_OVERLOADS_H
#define ZV_CORE_STRING_OVERLOADS_H

// String editing, tokenising and small stream helpers.

#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace zv {

// Replaces the first occurrence of `search` in place; its position, or -1.
// An empty search string inserts the replacement at the start.
int find_and_replace(std::string& text, const std::string& search, const std::string& replacement);
// The same for the last occurrence (an empty search string appends).
int rfind_and_replace(std::string& text, const std::string& search, const std::string& replacement);
// Replaces occurrences, each search starting again from the start of the text,
// until none is left; the number of replacements. A replacement that contains
// the search string (every one does for an empty search) would never end and is
// refused.
int find_and_replace_all(std::string& text, const std::string& search, const std::string& replacement);

// Every backslash becomes a forward slash.
void correct_path(std::string& path);
// A copy with every character passed through tolower.
std::string to_lower(const std::string& text);
// Removes every line feed, then every carriage return.
void strip_nl(std::string& text);

// The whitespace-separated tokens; an empty or all-blank text gives one empty
// token.
std::vector<std::string> tokenise(const std::string& text);

// Skips NUL characters (and the white space after each) at the read position.
void dump_nulls(std::istream& in);
// Makes the next line of `in` (its line feed dropped) the whole content of `row`,
// read position at its start; row's error flags are kept.
void get_row_stream(std::istream& in, std::stringstream& row);

}  // namespace zv

#endif
