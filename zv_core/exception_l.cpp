/*
 * Builds the text that errors carry, including a short form of the source path. An error starts
 * with its path, signature and details from raise_text. A context site that catches it puts its
 * own lines on top through context_text and throws a new object, so the outermost site reads
 * first.
 */
#include "zv_core/exception_l.h"

#include <filesystem>

namespace zv {

exception_l::exception_l(const std::string& message, int level) : message(message), level(level) {}

exception_l::~exception_l() {}

// Points into `message`, so the pointer lasts only while this object lives and `message` is
// unchanged.
const char* exception_l::what() const noexcept { return message.c_str(); }

namespace error_detail {

std::string source_path(const char* lib_dir, const char* source_root, const char* file, const char* build_root) {
  namespace fs = std::filesystem;
  fs::path source(file);
  // A compiler launcher that rewrites paths to relative ones for its cache
  // leaves __FILE__ relative to the build's root.
  if (source.is_relative() && *build_root != '\0') source = (fs::path(build_root) / source).lexically_normal();
  std::string dir(lib_dir);
  if (source.is_absolute() && *source_root != '\0' && !dir.empty()) {
    // Works on the text of the paths, so the source tree need not exist at run time.
    fs::path relative = source.lexically_relative(fs::path(source_root) / dir);
    if (!relative.empty()) source = fs::path(dir) / relative;
  }
  return source.replace_extension().generic_string();
}

std::string raise_text(const std::string& path, int line, const char* signature,
                       const std::string& message) {
  std::ostringstream text;
  text << path << "(" << line << ")\n" << signature << "\nDetails: " << message << "\n";
  return text.str();
}

std::string context_text(const std::string& path, int line, const char* signature,
                         const std::string& context, const char* caught, int tabs) {
  // `tabs` must not be negative, since the cast would turn it into a huge length.
  const std::string indent(static_cast<size_t>(tabs), '\t');
  std::ostringstream text;
  text << indent << path << "(" << line << ")\n"
       << indent << signature << "\n"
       << indent << "Details: " << context << "\n"
       << caught << "\n";
  return text.str();
}

}  // namespace error_detail
}  // namespace zv
