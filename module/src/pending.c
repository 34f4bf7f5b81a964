/* Every entry point of the module is built now; this file stays empty until the build drops it. */
