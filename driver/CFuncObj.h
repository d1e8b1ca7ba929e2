#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kz {

class CDriver;
class CProcHead;

// One stage of a driver's chain of function objects. Prepare runs from the last stage back to the
// device, Execute from the device forward.
//
// Threads: Prepare runs on application threads, Execute on device and stage threads. The per-request
// data vector is guarded by its own lock, so that a stage reading its data while the request count
// changes never sees freed memory; the chain links are set during start-up only.
class CFuncObj {
 public:
  // Base of the data a stage keeps per request.
  class CFuncObjData {
   public:
    virtual ~CFuncObjData() = default;
  };

  CFuncObj(CDriver& driver, std::string name);
  CFuncObj(const CFuncObj&) = delete;
  CFuncObj& operator=(const CFuncObj&) = delete;
  virtual ~CFuncObj();

  // 0 on success; the base forwards to the predecessor.
  virtual int Prepare(CProcHead& request);
  virtual int Execute(CProcHead& request) = 0;
  virtual int ExecuteDirect(CProcHead& request) { return Execute(request); }
  // The base forwards to the successor.
  virtual int SetupRequestBuffer(CProcHead& request);
  virtual void Shutdown() {}
  virtual void Update() {}
  virtual std::unique_ptr<CFuncObjData> CreateData() = 0;
  virtual bool CanAcceptRequest() { return true; }

  // The data of a request: -1 the shared data (made on first use), other negative indexes null; the
  // vector grows as far as the index. The object stays valid until the vector shrinks below it.
  CFuncObjData* GetData(int requestIndex);
  // Grows or shrinks the per-request data to exactly count entries.
  void ResizeData(unsigned count);
  size_t DataCount() const;

  // Narrows the request's candidate pixel formats to those in `supported`, keeping their order; `formats`
  // receives the list as it was before (unless it is the request's list itself).
  static void FilterSupportedFormats(CProcHead& request, const std::set<int>& supported, std::vector<int>& formats);
  // Whether the request's candidate pixel formats hold the format.
  static bool IsFormatSupported(CProcHead& request, int format);

  // Maps a value of the destination-format property to the pixel format it stands for; raises
  // EInternalError for a value that stands for none.
  static int ToBufferFormat(int destinationFormat);

  CFuncObj* GetSuccessor() const { return m_successor; }
  CFuncObj* GetPredecessor() const { return m_predecessor; }
  void SetSuccessor(CFuncObj* successor) { m_successor = successor; }
  void SetPredecessor(CFuncObj* predecessor) { m_predecessor = predecessor; }
  const std::string& GetName() const { return m_name; }
  int16_t GetChainPosition() const { return m_chainPosition; }
  void SetChainPosition(int16_t position) { m_chainPosition = position; }
  CDriver& GetDriver() const { return m_driver; }

 private:
  CFuncObj* m_successor = nullptr;    // not owned: the driver owns every stage
  CFuncObj* m_predecessor = nullptr;  // not owned
  CDriver& m_driver;
  mutable std::mutex m_dataLock;  // guards m_data and m_sharedData
  std::vector<std::unique_ptr<CFuncObjData>> m_data;
  std::unique_ptr<CFuncObjData> m_sharedData;
  std::string m_name;
  int16_t m_chainPosition = -1;
};

}  // namespace kz
