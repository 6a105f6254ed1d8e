# The window manager presents its screens through SDL2; pictures are PNG.
pkg_check_modules(ZK_SCREEN REQUIRED IMPORTED_TARGET sdl2 libpng)
target_link_libraries(zk_platform ${scope} PkgConfig::ZK_SCREEN)
