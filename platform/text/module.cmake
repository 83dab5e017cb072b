qz_module()
