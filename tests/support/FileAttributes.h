// Extended attributes and ACLs of files, for tests that check a saved file
// keeps them.
#pragma once

#include <sys/xattr.h>

#include <cstdlib>
#include <string>

// Whether the file system of path takes user.* attributes.
inline bool TakesAttributes(const std::string& path) {
  if (::setxattr(path.c_str(), "user.vlx.probe", "1", 1, 0) != 0) return false;
  ::removexattr(path.c_str(), "user.vlx.probe");
  return true;
}

// The value of an attribute, or "(none)".
inline std::string Attribute(const std::string& path, const char* name) {
  char buf[4096];
  const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, static_cast<std::size_t>(n));
}

// The file's ACL as getfacl prints it (numeric ids), without the header.
inline std::string AclText(const std::string& path) {
  std::string text;
  if (FILE* p = ::popen(("getfacl -cpn '" + path + "' 2>&1").c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  return text;
}

// Runs setfacl with the arguments given on path; true when it worked.
inline bool SetAcl(const std::string& args, const std::string& path) {
  return std::system(("setfacl " + args + " '" + path + "'").c_str()) == 0;
}
