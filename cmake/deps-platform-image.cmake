# The still-image service decodes PICT pictures with GraphicsMagick's PICT coder.
pkg_check_modules(ZK_GRAPHICSMAGICK REQUIRED IMPORTED_TARGET GraphicsMagick)
target_link_libraries(zk_platform ${scope} PkgConfig::ZK_GRAPHICSMAGICK)
