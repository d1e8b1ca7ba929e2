#pragma once
// Constants the build fills in for the tools' about dialog and titles.
extern const char* const kToolsVersion;  // the suite's four-number version
extern const unsigned kToolsBuildYear;
extern const char* const kToolsMakerCompany;  // "HOLVENT GmbH"
extern const char* const kToolsMakerName;     // "HOLVENT"
extern const char* const kToolsMakerWebSite;
extern const char* const kToolsSupportAddress;
extern const char* const kToolsDocumentationServer;
// The online manual's base address, and the path of its network-configuration page below it.
extern const char* const kToolsManualAddress;
extern const char* const kToolsNetworkSetupPage;
extern const char* const kToolsToolkitWebSite;
extern const char* const kToolsIconSource1;
extern const char* const kToolsIconSource2;
extern const char* const kToolsIconSetSite;
extern const char* const kToolsIconLicence;
extern const char* const kToolsVideoLibraryName;
extern const char* const kToolsVideoLibrarySite;
