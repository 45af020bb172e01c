/*
 * Finds compiled page files by request path and expands their brotli data. find_page_asset drops
 * any query or fragment, maps an empty path or "/" to "/index.html" and scans the table linearly.
 * decompress fills a buffer sized to the recorded original size.
 */
#include "platform/gtk/page_assets.h"

#include <brotli/decode.h>

namespace nabrisk::page {

const PageAsset* find_page_asset(std::string_view url_path) {
    auto cut = url_path.find_first_of("?#");
    if (cut != std::string_view::npos) url_path = url_path.substr(0, cut);
    if (url_path.empty() || url_path == "/") url_path = "/index.html";
    for (std::size_t i = 0; i < kPageAssetCount; ++i)
        if (url_path == kPageAssets[i].path) return &kPageAssets[i];
    return nullptr;
}

Result<std::string> decompress(const PageAsset& asset) {
    std::string out(asset.original_size, '\0');
    std::size_t size = out.size();
    // Fails unless brotli reports success and writes exactly original_size bytes, so truncated
    // output also counts as damaged.
    if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.original_size)
        return err(std::string("page file ") + asset.path + " is damaged");
    return out;
}

}  // namespace nabrisk::page
