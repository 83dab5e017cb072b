qz_module(DEPS Threads::Threads qz_platform_fs)
