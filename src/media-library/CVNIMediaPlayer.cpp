// The framework's load-time initializer comes from CVNPrefixSetup.cpp, compiled into this library.
