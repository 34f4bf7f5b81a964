/* Placeholder translation unit: the module's PKCS#11 layer is added here as it is built. */
typedef int module_info_translation_unit_is_not_empty;
