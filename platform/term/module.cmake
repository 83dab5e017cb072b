qz_module(DEPS Threads::Threads)
