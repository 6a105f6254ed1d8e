# USB human-interface devices through hidapi's hidraw back-end.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
target_link_libraries(zk_platform ${scope} PkgConfig::HIDAPI)
