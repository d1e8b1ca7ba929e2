// A library that stands where the plug-in looks for FreeImage but exports none of its functions, so that the
// plug-in works as on a machine without FreeImage.
extern "C" int kzNotFreeImage() {
    return 0;
}
