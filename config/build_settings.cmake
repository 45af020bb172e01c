# Build settings: every address and identity the program is built with, in
# one place. Values land in the generated header nabrisk/build_settings.h.
set(NABRISK_PRODUCT_NAME "Nabrisk")
set(NABRISK_VERSION "26.0.3")
set(NABRISK_IDENTIFIER "com.dunmere.nabrisk")

# Self-update: the manifest's address, the minisign public key that every
# package must verify against (base64 of the whole two-line public-key file)
# and the package form: on Linux the package is the executable itself, which
# replaces the running one.
set(NABRISK_UPDATE_ENDPOINT "https://updates.dunmere.com/latest.json")
set(NABRISK_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzlFOUNFQzE2QTRDMTEyOApSV1FvRVV4cXdjN3BPZGlXSUR3RnpQTWNWMDA4SlpPb1lpZW0wRGhLSU1tTkR1OXRZeWpkRW5qbAo=")
set(NABRISK_UPDATE_PACKAGE_FORM "executable")

# Tool and model downloads.
set(NABRISK_FFMPEG_ARCHIVE_URL "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-linux64-gpl.tar.xz")
set(NABRISK_MODEL_REPOSITORY_URL "https://huggingface.co/ggerganov/whisper.cpp")
set(NABRISK_VAD_REPOSITORY_URL "https://huggingface.co/ggml-org/whisper-vad")
set(NABRISK_WHISPER_RELEASE_QUERY_URL "https://api.github.com/repos/ggml-org/whisper.cpp/releases/latest")
set(NABRISK_VC_REDIST_URL "https://aka.ms/vs/17/release/vc_redist.x64.exe")
