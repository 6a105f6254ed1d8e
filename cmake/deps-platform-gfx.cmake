# The text service renders glyphs with FreeType and finds fonts with fontconfig.
pkg_check_modules(ZK_GFX_TEXT REQUIRED IMPORTED_TARGET freetype2 fontconfig)
target_link_libraries(zk_platform ${scope} PkgConfig::ZK_GFX_TEXT)
