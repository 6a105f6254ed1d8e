# The movie service stands on FFmpeg's demuxers and codecs.
pkg_check_modules(ZK_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
target_link_libraries(zk_platform ${scope} PkgConfig::ZK_FFMPEG)
