/* A driver library that exports exactly what the programmer must find: the ten ICE_* calls
   and the two data objects, nothing else. The calls are never made; binding is what is tested. */
#define EXPORT __attribute__((visibility("default")))

EXPORT int ICE_Read(void) { return 0; }
EXPORT int ICE_Write(void) { return 0; }
EXPORT int ICE_Set(int command) { return command * 0; }
EXPORT int ICE_Erase(int address, int count) { return address * 0 + count * 0; }
EXPORT int ICE_Read_Data(int command, unsigned char* buffer, int address, int count) {
  (void)buffer;
  return command * 0 + address * 0 + count * 0;
}
EXPORT int ICE_Read_ID(void) { return 0; }
EXPORT int ICE_Write_OR(int count) { return count * 0; }
EXPORT int ICE_Check_FW_Ver(int unused) { return unused * 0; }
EXPORT int ICE_Create_Device(int vendorId, int productId) { return vendorId * 0 + productId * 0; }
EXPORT int ICE_Close_Device(void) { return 0; }
EXPORT unsigned char Ice[4096];
EXPORT unsigned char Tbhid[4096];
