#ifndef ZV_CORE_EXCEPTION_L_H
#define ZV_CORE_EXCEPTION_L_H

#include <exception>
#include <sstream>
#include <string>

namespace zv {

// The system's one error type. `message` is the whole report: every context
// site the error passed writes its location in front, one tab deeper per level.
class exception_l : public std::exception {
 public:
  exception_l(const std::string& message, int level);
  virtual ~exception_l();
  virtual const char* what() const noexcept;

  std::string message;
  int level;
};

namespace error_detail {

// "zv_core/configuration" for <root>/zv_core/configuration.cpp built into
// zv_core; "zv_learners/../zv_core/matrix" for a zv_core header built into
// zv_learners. A relative `file` is taken relative to `build_root`, the folder
// the compiler ran in. Only called while an error is being raised.
std::string source_path(const char* lib_dir, const char* source_root, const char* file,
                        const char* build_root = "");

// Level-0 text: path(line)\nsignature\nDetails: message\n
std::string raise_text(const std::string& path, int line, const char* signature,
                       const std::string& message);

// Text of a context site that caught `caught` at level `tabs - 1` (tabs > 0),
// or wraps a standard exception (tabs == 0).
std::string context_text(const std::string& path, int line, const char* signature,
                         const std::string& context, const char* caught, int tabs);

}  // namespace error_detail
}  // namespace zv

#ifndef ZV_LIB_DIR
#define ZV_LIB_DIR ""
#endif
#ifndef ZV_SOURCE_ROOT
#define ZV_SOURCE_ROOT ""
#endif
#ifndef ZV_BUILD_ROOT
#define ZV_BUILD_ROOT ""
#endif

#define ZV_SOURCE_PATH ::zv::error_detail::source_path(ZV_LIB_DIR, ZV_SOURCE_ROOT, __FILE__, ZV_BUILD_ROOT)

// Raises exception_l at level 0; `stream_expr` is written to a string stream,
// e.g. ZV_RAISE("matrix<T>::set() : index " << i << " out of range").
#define ZV_RAISE(stream_expr)                                                          \
  do {                                                                                 \
    std::ostringstream zv_raise_msg_;                                                  \
    zv_raise_msg_ << stream_expr;                                                      \
    throw ::zv::exception_l(::zv::error_detail::raise_text(ZV_SOURCE_PATH, __LINE__,   \
                                                           __PRETTY_FUNCTION__,        \
                                                           zv_raise_msg_.str()),       \
                            0);                                                        \
  } while (0)

// The two handlers of a context-adding site, placed after a try block:
//   try { ... } ZV_CATCH_ADD_CONTEXT("flow file at " << path)
// exception_l at level L is raised again at L + 1 behind this site's lines;
// any other standard exception is wrapped at level 0. Other types pass.
#define ZV_CATCH_ADD_CONTEXT(stream_expr)                                              \
  catch (const ::zv::exception_l& zv_caught_) {                                        \
    std::ostringstream zv_ctx_msg_;                                                    \
    zv_ctx_msg_ << stream_expr;                                                        \
    throw ::zv::exception_l(                                                           \
        ::zv::error_detail::context_text(ZV_SOURCE_PATH, __LINE__, __PRETTY_FUNCTION__, \
                                         zv_ctx_msg_.str(), zv_caught_.what(),         \
                                         zv_caught_.level + 1),                        \
        zv_caught_.level + 1);                                                         \
  }                                                                                    \
  catch (const std::exception& zv_caught_) {                                           \
    std::ostringstream zv_ctx_msg_;                                                    \
    zv_ctx_msg_ << stream_expr;                                                        \
    throw ::zv::exception_l(                                                           \
        ::zv::error_detail::context_text(ZV_SOURCE_PATH, __LINE__, __PRETTY_FUNCTION__, \
                                         zv_ctx_msg_.str(), zv_caught_.what(), 0),     \
        0);                                                                            \
  }

#endif
