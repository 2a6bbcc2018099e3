namespace trv { int placeholder_core() { return 0; } }
