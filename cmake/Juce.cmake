# The plug-in framework's modules (Debian's JUCE 7.0.5 sources) compiled once into one static
# library, corvane::juce. Only the few units that talk to the framework include its headers.
# Debian removed JUCE's bundled codecs, so the system FLAC, Vorbis, zlib, png and jpeg are linked.
find_package(JUCE CONFIG REQUIRED)  # only exactly 7.0.5 is accepted: no version here
pkg_check_modules(JUCE_SYSDEPS REQUIRED IMPORTED_TARGET
  flac vorbisfile vorbisenc vorbis ogg zlib libpng libjpeg)

# Modules compiled into the library; the plug-in shell appends its own to this list.
set(CORVANE_JUCE_MODULES juce_core juce_events juce_audio_basics juce_audio_formats juce_audio_devices)
# The plug-in shell: the processor base and the generic editor, which pull in the GUI modules.
list(APPEND CORVANE_JUCE_MODULES
  juce_data_structures juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors)
# The GUI units are the heaviest of the framework and nothing here is speed-critical in them:
# compiled at -O1 without debug information, which halves their build time.
foreach(unit juce_graphics juce_gui_basics juce_gui_extra)
  set_source_files_properties(${JUCE_MODULES_DIR}/${unit}/${unit}.cpp
    PROPERTIES COMPILE_OPTIONS "-O1;-g0")
endforeach()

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

# The VST2 wrapper of the framework over Debian's free VST2 headers (fst-dev). The wrapper
# includes "pluginterfaces/vst2.x/aeffect.h"; two forwarding headers in the build tree point those
# names at fst's. corvane_vst2_wrapper(<target>) compiles the wrapper's helpers into a plug-in
# target, which includes the wrapper.
find_path(FST_INCLUDE_DIR pluginterfaces/fst/aeffect.h REQUIRED)
set(CORVANE_VST2_HEADERS ${PROJECT_BINARY_DIR}/generated/vst2)
foreach(header aeffect aeffectx)
  file(WRITE ${CORVANE_VST2_HEADERS}/pluginterfaces/vst2.x/${header}.h.tmp
    "#pragma once\n#include <pluginterfaces/fst/${header}.h>\n")
  configure_file(${CORVANE_VST2_HEADERS}/pluginterfaces/vst2.x/${header}.h.tmp
    ${CORVANE_VST2_HEADERS}/pluginterfaces/vst2.x/${header}.h COPYONLY)
endforeach()

# The wrapper itself is compiled from a copy of the framework's file with one small change,
# juce_vst2_wrapper.patch beside this file (it says what and why), made here at configure time;
# a patch that no longer applies stops the configuration. The plug-in includes the copy as
# <patched/juce_VST_Wrapper.cpp>; the framework's own folder stays on the path for the copy's
# relative includes.
find_program(CORVANE_PATCH patch REQUIRED)
set(CORVANE_VST2_WRAPPER ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST/juce_VST_Wrapper.cpp)
set(CORVANE_VST2_WRAPPER_PATCH ${CMAKE_CURRENT_LIST_DIR}/juce_vst2_wrapper.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CORVANE_VST2_WRAPPER} ${CORVANE_VST2_WRAPPER_PATCH})
file(READ ${CORVANE_VST2_WRAPPER} wrapperText)
string(REPLACE "\r\n" "\n" wrapperText "${wrapperText}")
file(WRITE ${CORVANE_VST2_HEADERS}/patched/original.cpp "${wrapperText}")
execute_process(
  COMMAND ${CORVANE_PATCH} --batch --fuzz=0 --quiet --reject-file=-
          -o ${CORVANE_VST2_HEADERS}/patched/juce_VST_Wrapper.cpp.tmp
          ${CORVANE_VST2_HEADERS}/patched/original.cpp ${CORVANE_VST2_WRAPPER_PATCH}
  RESULT_VARIABLE patchResult OUTPUT_VARIABLE patchOutput ERROR_VARIABLE patchOutput)
if(NOT patchResult EQUAL 0)
  message(FATAL_ERROR "${CORVANE_VST2_WRAPPER_PATCH} does not apply to ${CORVANE_VST2_WRAPPER}:\n"
    "${patchOutput}")
endif()
configure_file(${CORVANE_VST2_HEADERS}/patched/juce_VST_Wrapper.cpp.tmp
  ${CORVANE_VST2_HEADERS}/patched/juce_VST_Wrapper.cpp COPYONLY)

function(corvane_vst2_wrapper target)
  target_sources(${target} PRIVATE
    ${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_utils.cpp)
  target_include_directories(${target} SYSTEM PRIVATE ${CORVANE_VST2_HEADERS} ${FST_INCLUDE_DIR}
    ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST)
  target_compile_definitions(${target} PRIVATE
    JucePlugin_Build_VST=1 JucePlugin_Build_VST3=0 JucePlugin_Build_AU=0 JucePlugin_Build_AUv3=0
    JucePlugin_Build_AAX=0 JucePlugin_Build_LV2=0 JucePlugin_Build_Standalone=0
    JucePlugin_Build_Unity=0 JUCE_VST3_CAN_REPLACE_VST2=0 JUCE_SHARED_CODE=1
    JucePlugin_Enable_ARA=0 JucePlugin_Enable_IAA=0)
  set_source_files_properties(
    ${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_utils.cpp
    PROPERTIES COMPILE_OPTIONS "-w")
endfunction()
