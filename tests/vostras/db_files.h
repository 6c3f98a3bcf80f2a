// Database files on disk for the tests of the tools' page access, inside
// and through libvostra9.so: fixture images (tests/support/dbfile_fixture.h)
// written into a folder of the test's own, the stand-in provider of the
// newer layout (or one of its failing builds) placed as libtolmar9.so where
// the product-file search finds it, and whether that library is loaded.
#pragma once
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "tests/support/dbfile_fixture.h"
#include "tests/support/test_util.h"

namespace vostras_test {

// Copies a build of the provider ("tolmar9", "tolmar9_nonewts",
// "tolmar9_nullnewts") as libtolmar9.so into the folder; its path.
inline std::string place_provider(const std::string& dir, const std::string& build = "tolmar9") {
    const std::string to = dir + "/libtolmar9.so";
    std::filesystem::copy_file(std::string(ZRV_LIB_DIR) + "/lib" + build + ".so", to,
                               std::filesystem::copy_options::overwrite_existing);
    return to;
}

// True while the library at the path is loaded in this process (the probe
// loads nothing).
inline bool is_loaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// Images written as files of a folder of their own.
class DbFileDir {
public:
    std::string write(const std::string& name, const dbfile_fixture::Bytes& image) const {
        const std::string path = dir_.file(name);
        dbfile_fixture::write_bytes(path, image);
        return path;
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    const std::string& dir() const { return dir_.path(); }

private:
    testing_util::TempDir dir_;
};

}  // namespace vostras_test
