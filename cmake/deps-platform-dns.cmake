# The name services ask for mail exchangers through the resolver library.
target_link_libraries(zk_platform ${scope} resolv)
