// The Java class files the stand-in server installs ("install java ... from
// @variable", engine_object_statements.h): the one thing it reads of them is
// the name of the class a file defines, from the constant pool's entry that
// this_class points at. The bytes come from clients: everything is read
// through the bounded reader, and a file that is not a class file, ends
// early or points outside its pool is refused with the reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The class's name with dots for the file's slashes ("pkg.Name"); false
// with the reason for a malformed file.
bool engine_java_class_name(const uint8_t* data, size_t size, std::string* name, std::string* why);
