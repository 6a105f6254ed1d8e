# The sound service plays through SDL2 audio and converts rates with
# libswresample.
pkg_check_modules(ZK_SOUND REQUIRED IMPORTED_TARGET sdl2 libswresample libavutil)
target_link_libraries(zk_platform ${scope} PkgConfig::ZK_SOUND)
