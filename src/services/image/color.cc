// Embedded profiles to sRGB with lcms2. A profile lcms2 will not take for these pixels (another colour
// space, a broken one) leaves the pixels as stored: a picture in slightly wrong colours beats none. A HEIF
// frame that describes its colours by an nclx box alone is taken as sRGB.
#include <lcms2.h>

#include <memory>

#include "services/image/raster.h"

namespace vesk::image {

void convert_to_srgb(Raster& raster) {
  if (raster.icc.empty()) return;
  using Profile = std::unique_ptr<void, decltype(&cmsCloseProfile)>;
  Profile source(cmsOpenProfileFromMem(raster.icc.data(), static_cast<cmsUInt32Number>(raster.icc.size())),
                 &cmsCloseProfile);
  if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return;
  Profile srgb(cmsCreate_sRGBProfile(), &cmsCloseProfile);
  if (!srgb) return;
  bool alpha = raster.channels == 4;
  cmsUInt32Number format = alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
  std::unique_ptr<void, decltype(&cmsDeleteTransform)> transform(
      cmsCreateTransform(source.get(), format, srgb.get(), format, INTENT_PERCEPTUAL,
                         alpha ? cmsFLAGS_COPY_ALPHA : 0),
      &cmsDeleteTransform);
  if (!transform) return;
  cmsDoTransformLineStride(transform.get(), raster.pixels, raster.pixels, raster.width, raster.height,
                           static_cast<cmsUInt32Number>(raster.stride), static_cast<cmsUInt32Number>(raster.stride),
                           0, 0);
}

}  // namespace vesk::image
