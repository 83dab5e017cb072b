qz_e2e_tests(DEPS qz_tests_kit)
