// Stand-ins for libharbrin.so that the programmer must refuse: one too old by its version
// record, one lacking a name the programmer requires. They are never called.
extern "C" {
#define STUB_EXPORT __attribute__((visibility("default")))
STUB_EXPORT int ICE_Read(void) { return 0; }
STUB_EXPORT int ICE_Write(void) { return 0; }
STUB_EXPORT int ICE_Set(int) { return 0; }
STUB_EXPORT int ICE_Erase(int, int) { return 0; }
STUB_EXPORT int ICE_Read_Data(int, unsigned char*, int, int) { return 0; }
STUB_EXPORT int ICE_Read_ID(void) { return 0; }
STUB_EXPORT int ICE_Write_OR(int) { return 0; }
#ifndef STUB_LACKS_CHECK_FW_VER
STUB_EXPORT int ICE_Check_FW_Ver(int) { return 0; }
#endif
STUB_EXPORT int ICE_Create_Device(int, int) { return 0; }
STUB_EXPORT int ICE_Close_Device(void) { return 1; }
STUB_EXPORT int ICE_Get_ICE_Info(void*, int, int) { return 0; }
STUB_EXPORT int ICE_Hid_SetFeature(void*, const unsigned char*, int) { return 0; }
STUB_EXPORT int ICE_Hid_GetFeature(void*, unsigned char*, int) { return 0; }
STUB_EXPORT int ICE_Hid_CancelIo(void*) { return 0; }
STUB_EXPORT unsigned char Ice[131420];
STUB_EXPORT unsigned char Tbhid[32];
}
