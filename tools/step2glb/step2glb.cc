// step2glb <input.step> <output.glb>: reads a STEP model with its colours, names and assembly structure,
// meshes it and writes binary glTF in the model's own millimetres, Z up, without any change of axes.
//
// Progress goes to standard output as JSON lines ({"phase":"mesh","progress":0.42}); everything OCCT prints
// goes to standard error, so no library message can be mistaken for a progress line. Exit codes: 0 done,
// 5 writing failed, 6 nothing to show, 7 not a readable STEP file (also a wrong command line), 8 out of
// memory.
#include <BRepBndLib.hxx>
#include <BRep_Builder.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <Bnd_Box.hxx>
#include <IMeshTools_Parameters.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressScope.hxx>
#include <RWGltf_CafWriter.hxx>
#include <RWMesh_CoordinateSystem.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TColStd_IndexedDataMapOfStringString.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>

namespace {

enum Exit { kDone = 0, kWriteFailed = 5, kEmpty = 6, kInvalid = 7, kOutOfMemory = 8 };

// Progress lines go to the real standard output, kept aside before standard output is pointed at standard
// error for everything else in the process.
FILE* g_progress = nullptr;

void report(const char* phase, double progress) {
  if (!g_progress) return;
  if (progress < 0) {
    std::fprintf(g_progress, "{\"phase\":\"%s\"}\n", phase);
  } else {
    std::fprintf(g_progress, "{\"phase\":\"%s\",\"progress\":%.3f}\n", phase, progress);
  }
  std::fflush(g_progress);
}

// One indicator per phase: its position (0 to 1) is that phase's progress. OCCT calls Show from the
// meshing threads too; lines go out only when the whole percentage changes.
class PhaseProgress : public Message_ProgressIndicator {
 public:
  explicit PhaseProgress(const char* phase) : phase_(phase) { report(phase_, 0); }
  void Show(const Message_ProgressScope&, const Standard_Boolean force) override {
    std::lock_guard lock(mu_);
    int percent = static_cast<int>(std::floor(GetPosition() * 100.0));
    if (percent > 100) percent = 100;
    if (percent == last_ && !force) return;
    last_ = percent;
    report(phase_, percent / 100.0);
  }

 private:
  const char* phase_;
  std::mutex mu_;
  int last_ = 0;
};

bool has_faces(const Handle(XCAFDoc_ShapeTool) & tool, const TDF_LabelSequence& roots) {
  for (Standard_Integer i = 1; i <= roots.Length(); ++i) {
    TopoDS_Shape shape = tool->GetShape(roots.Value(i));
    if (shape.IsNull()) continue;
    if (TopExp_Explorer(shape, TopAbs_FACE).More()) return true;
  }
  return false;
}

int convert(const std::string& input, const std::string& output) {
  Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
  Handle(TDocStd_Document) doc;
  app->NewDocument("BinXCAF", doc);

  report("read", -1);
  STEPCAFControl_Reader reader;
  reader.SetColorMode(true);
  reader.SetNameMode(true);
  reader.SetLayerMode(true);
  // Length in millimetres whatever unit the file uses; the page labels STEP models in millimetres.
  Interface_Static::SetCVal("xstep.cascade.unit", "MM");
  if (reader.ReadFile(input.c_str()) != IFSelect_RetDone) return kInvalid;
  if (reader.NbRootsForTransfer() <= 0) return kEmpty;

  {
    Handle(PhaseProgress) progress = new PhaseProgress("transfer");
    if (!reader.Transfer(doc, progress->Start())) return kInvalid;
  }

  Handle(XCAFDoc_ShapeTool) tool = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  TDF_LabelSequence roots;
  tool->GetFreeShapes(roots);
  if (roots.IsEmpty() || !has_faces(tool, roots)) return kEmpty;

  // The same relative fineness as the page's own STEP reader: a thousandth of the model's diagonal, half
  // a radian.
  Bnd_Box box;
  for (Standard_Integer i = 1; i <= roots.Length(); ++i) BRepBndLib::Add(tool->GetShape(roots.Value(i)), box);
  double diagonal = box.IsVoid() ? 1.0 : std::sqrt(box.SquareExtent());
  if (!(diagonal > 0) || !std::isfinite(diagonal)) diagonal = 1.0;
  IMeshTools_Parameters params;
  params.Deflection = diagonal * 0.001;
  params.Angle = 0.5;
  params.InParallel = true;
  {
    // All parts in one call, so that the mesher's threads share the faces of every part rather than
    // meshing the parts one after another.
    TopoDS_Compound all;
    BRep_Builder builder;
    builder.MakeCompound(all);
    for (Standard_Integer i = 1; i <= roots.Length(); ++i) builder.Add(all, tool->GetShape(roots.Value(i)));
    Handle(PhaseProgress) progress = new PhaseProgress("mesh");
    BRepMesh_IncrementalMesh mesher(all, params, progress->Start());
  }

  // The partial file takes the writer's output; only a complete file gets the final name.
  std::string part = output + ".part";
  {
    Handle(PhaseProgress) progress = new PhaseProgress("write");
    RWGltf_CafWriter writer(TCollection_AsciiString(part.c_str()), true);
    // glTF's own frame and metres would turn the model (Y up, scaled by 0.001); input and output both in
    // glTF's frame at the same unit leave every coordinate as it is.
    RWMesh_CoordinateSystemConverter& conv = writer.ChangeCoordinateSystemConverter();
    conv.SetInputLengthUnit(0.001);
    conv.SetInputCoordinateSystem(RWMesh_CoordinateSystem_glTF);
    conv.SetOutputLengthUnit(0.001);
    conv.SetOutputCoordinateSystem(RWMesh_CoordinateSystem_glTF);
    TColStd_IndexedDataMapOfStringString info;
    if (!writer.Perform(doc, info, progress->Start())) {
      std::remove(part.c_str());
      return kWriteFailed;
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, output, ec);
  if (ec) {
    std::remove(part.c_str());
    return kWriteFailed;
  }
  app->Close(doc);
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  // Keep the real standard output for progress; everything else printed to it goes to standard error.
  int progress_fd = dup(STDOUT_FILENO);
  if (progress_fd >= 0) g_progress = fdopen(progress_fd, "w");
  dup2(STDERR_FILENO, STDOUT_FILENO);
  Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
  Message::DefaultMessenger()->AddPrinter(new Message_PrinterOStream("cerr", false, Message_Info));

  // The two paths are taken as they are: no options, nothing else.
  if (argc != 3) {
    std::fprintf(stderr, "usage: step2glb <input.step> <output.glb>\n");
    return kInvalid;
  }
  try {
    return convert(argv[1], argv[2]);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const Standard_OutOfMemory&) {
    return kOutOfMemory;
  } catch (const Standard_Failure& e) {
    std::fprintf(stderr, "step2glb: %s\n", e.GetMessageString());
    return kInvalid;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "step2glb: %s\n", e.what());
    return kInvalid;
  }
}
