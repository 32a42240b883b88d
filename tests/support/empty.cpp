// Keeps the support library non-empty before any helper exists.
namespace tulv_test_support_anchor {}
