#ifndef ZV_GLVIEW_VWR_ERROR_H
#define ZV_GLVIEW_VWR_ERROR_H

// The display's fatal errors: each prints its report and ends the process with
// status 1. They never return.

// "error  :  " msg, one line on standard error.
[[noreturn]] void error(const char* msg);
// A line break, msg and a line break on standard output.
[[noreturn]] void Error(const char* msg);
// a ", error - " b " " c, one line on standard error.
[[noreturn]] void vwr_error(const char* a, const char* b, const char* c);

#endif
