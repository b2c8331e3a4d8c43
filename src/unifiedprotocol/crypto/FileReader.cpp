/*
 * Reads a file into a string in 4096-byte chunks and clears the result on every failure, so
 * callers never see a partial file; the owner closes the handle on each return path.
 */
#include "unifiedprotocol/crypto/FileReader.h"

#include <cstdio>
#include <memory>

namespace
{
struct FileClose
{
    void operator()(FILE* f) const { fclose(f); }
};
} // namespace

bool readWholeFile(const std::string& path, std::string& content, size_t maxBytes)
{
    content.clear();
    if (path.empty())
        return false;
    std::unique_ptr<FILE, FileClose> file(fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        // Checked before appending, so content never grows past maxBytes.
        if (content.size() + n > maxBytes) {
            content.clear();
            return false;
        }
        content.append(buffer, n);
    }
    if (ferror(file.get())) {
        content.clear();
        return false;
    }
    return true;
}
