// Carries the suites' precompiled header; nothing of its own.
