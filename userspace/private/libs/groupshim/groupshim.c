/* Intentionally empty: libgroupshim.so exists to be loaded, not called. */
