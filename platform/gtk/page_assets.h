#pragma once
// The page's files, compiled in brotli-compressed under their URL paths.
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace nabrisk::page {

struct PageAsset {
    const char* path;  // "/index.html", "/assets/index-<hash>.js", ...
    const unsigned char* data;
    std::size_t size;           // compressed
    std::size_t original_size;  // after decompression
};

extern const PageAsset kPageAssets[];
extern const std::size_t kPageAssetCount;

// The entry for a request path; "/" means "/index.html", and a query or
// fragment is ignored. Null when the page has no such file.
const PageAsset* find_page_asset(std::string_view url_path);

// The file's bytes.
Result<std::string> decompress(const PageAsset& asset);

}  // namespace nabrisk::page
