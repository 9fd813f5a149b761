# The plug-in framework's modules (Debian's JUCE 7.0.5 sources) compiled once into one static
# library, corvane::juce. Only the few units that talk to the framework include its headers.
# Debian removed JUCE's bundled codecs, so the system FLAC, Vorbis, zlib, png and jpeg are linked.
find_package(JUCE CONFIG REQUIRED)  # only exactly 7.0.5 is accepted: no version here
pkg_check_modules(JUCE_SYSDEPS REQUIRED IMPORTED_TARGET
  flac vorbisfile vorbisenc vorbis ogg zlib libpng libjpeg)

# Modules compiled into the library; the plug-in shell appends its own to this list.
set(CORVANE_JUCE_MODULES juce_core juce_events juce_audio_basics juce_audio_formats juce_audio_devices)

add_library(corvane_juce STATIC)
foreach(module ${CORVANE_JUCE_MODULES})
  target_link_libraries(corvane_juce PRIVATE juce::${module})
  target_compile_definitions(corvane_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_include_directories(corvane_juce SYSTEM PUBLIC ${JUCE_MODULES_DIR})
target_link_libraries(corvane_juce PUBLIC PkgConfig::JUCE_SYSDEPS Threads::Threads ${CMAKE_DL_LIBS})
# The project's floating-point rules hold inside the framework too; its own warnings are not ours.
target_compile_options(corvane_juce PRIVATE -ffp-contract=off -fno-fast-math -w)
target_compile_definitions(corvane_juce PUBLIC
  JUCE_PLUGINHOST_VST=0 JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LV2=0 JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_AU=0 JUCE_PLUGINHOST_ARA=0 JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0
  JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_STANDALONE_APPLICATION=0 JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0 JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0 JUCE_USE_MP3AUDIOFORMAT=0 JUCE_USE_LAME_AUDIO_FORMAT=0
  JUCE_USE_WINDOWS_MEDIA_FORMAT=0)
set_target_properties(corvane_juce PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
# The framework keeps channel-layout bits of a file's header in an enumeration without range
# checks (a value the header chose is loaded as the enumeration); the sanitizers' enumeration
# check is left out inside the framework, every other check stays.
if(CORVANE_SANITIZE STREQUAL "address" OR CORVANE_SANITIZE STREQUAL "fuzz")
  target_compile_options(corvane_juce PRIVATE -fno-sanitize=enum)
endif()
add_library(corvane::juce ALIAS corvane_juce)
