// Keeps the test support library non-empty before it has helpers of its own.
namespace zk_test_support_anchor { int anchor = 0; }
