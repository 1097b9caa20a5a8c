/*
 * Edits strings in place, splits them into tokens and prepares streams for reading. The single
 * forward replacement is the base: the replace-all loop calls it until it returns -1, and path
 * correction and line-end removal are built on that loop. No state is kept between calls.
 */
#include "zv_core/string_overloads.h"

#include "zv_core/exception_l.h"

#include <cctype>

namespace zv {

int find_and_replace(std::string& text, const std::string& search, const std::string& replacement) {
  const std::string::size_type at = text.find(search);
  if (at == std::string::npos) return -1;
  text.replace(at, search.size(), replacement);
  return static_cast<int>(at);
}

int rfind_and_replace(std::string& text, const std::string& search, const std::string& replacement) {
  const std::string::size_type at = text.rfind(search);
  if (at == std::string::npos) return -1;
  text.replace(at, search.size(), replacement);
  return static_cast<int>(at);
}

int find_and_replace_all(std::string& text, const std::string& search, const std::string& replacement) {
  if (replacement.find(search) != std::string::npos)
    ZV_RAISE("string_overloads::find_and_replace_all() : the replacement string \""
             << replacement << "\" contains the search string \"" << search
             << "\" which will lead to an infinite loop if we try to recursively replace.");
  // Rescanning also catches matches that a replacement creates: removing "ab" from "aabb" leaves
  // "ab", then nothing, so the count is 2.
  int count = 0;
  while (find_and_replace(text, search, replacement) != -1) ++count;
  return count;
}

void correct_path(std::string& path) { find_and_replace_all(path, "\\", "/"); }

std::string to_lower(const std::string& text) {
  std::string lower(text);
  // tolower accepts only unsigned char values and EOF, so a negative char must be converted first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

void strip_nl(std::string& text) {
  find_and_replace_all(text, "\n", "");
  find_and_replace_all(text, "\r", "");
}

std::vector<std::string> tokenise(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  while (!in.eof()) {
    // Eating the blanks after a token reaches the end of input at once, so "a b " gives two tokens
    // and no empty third.
    std::string token;
    in >> token >> std::ws;
    tokens.push_back(token);
  }
  return tokens;
}

void dump_nulls(std::istream& in) {
  while (in.peek() == '\0') {
    in.get();
    in >> std::ws;
  }
}

void get_row_stream(std::istream& in, std::stringstream& row) {
  std::string line;
  std::getline(in, line);
  row.str(line);
}

}  // namespace zv
