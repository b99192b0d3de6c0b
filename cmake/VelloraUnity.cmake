# In a batched build, names that files of one folder each define at file scope (helpers and constants in
# anonymous namespaces) would meet in one translation unit: all but one of such files compile on their own.
set(VELLORA_UNITY_ALONE
    bench/audio/StretchBench.cpp
    bench/store/StoreBench.cpp
    src/app/AppControllerAudioMenus.cpp
    src/app/AppControllerCommands.cpp
    src/app/AppControllerImport.cpp
    src/app/AppControllerMenus.cpp
    src/app/AppControllerSettings.cpp
    src/app/AppDelegate.cpp
    src/app/AppDelegateCommands.cpp
    src/app/AppWindowControllers.cpp
    src/app/MacAudioDevicePrefsViewController.cpp
    src/app/MacLyricsPreferencesViewController.cpp
    src/app/MacLyricsViewController.cpp
    src/app/MacPlaybackSettingsViewController.cpp
    src/app/MacPreferencePanes.cpp
    src/app/MacTopToolbarViewController.cpp
    src/app/MacTunesAndMarksSideBarViewController.cpp
    src/app/MarkNavigationPanelViewController.cpp
    src/app/PreferencesWindowController.cpp
    src/app/TunesNavigationViewController.cpp
    src/app/VelloraAboutWindowController.cpp
    src/artwork/VelloraLogoDrawing.cpp
    src/audio/CVNTimeStretchAudioPlayerGraph.cpp
    src/audio/scheduling/CVNAudioPlaybackEngine.cpp
    src/audio/scheduling/CVNAudioPlaybackEngineSchedule.cpp
    src/backup/CloudRestoreWindowController.cpp
    src/equalizer/CVNEqualizerFilterList.cpp
    src/equalizer/CVNEqualizerPreset.cpp
    src/equalizer/EqualizerController.cpp
    src/media-library/CVNIMediaLibrary.cpp
    src/media-library/CVNIMediaPlaylist.cpp
    src/model/CVNConfigData.cpp
    src/model/CVNEqualizerDataForms.cpp
    src/model/CVNEqualizerPresetLists.cpp
    src/model/CVNMediaItemLocalData.cpp
    src/model/CVNMediaItemLocalDataDictionary.cpp
    src/model/CVNMediaItemLocalDataFiles.cpp
    src/model/CVNMediaPlaylist.cpp
    src/model/CVNMediaStoreLookup.cpp
    src/model/CVNModel16Migration.cpp
    src/model/CVNPlaybackParamsTexts.cpp
    src/model/CVNSongListRecord.cpp
    src/model/ZOVStats.cpp
    src/online/CVNDownloadsWindowController.cpp
    src/online/CVNURLDownload.cpp
    src/online/CVNURLDownloadManager.cpp
    src/online/MacWebViewWindowController.cpp
    src/online/OnlineServices.cpp
    src/online/PartnersDataController.cpp
    src/online/VelloraDownloadURLHandler.cpp
    src/online/ZOVManager.cpp
    src/platform/dsp/filters/RbjFilters.cpp
    src/platform/foundation/PropertyList.cpp
    src/playback/AudioPlaybackControllerCurrentItem.cpp
    src/playback/AudioPlaybackControllerMarkNavigation.cpp
    src/store/AudioImportController.cpp
    src/store/CVNFileImport.cpp
    src/store/CVNFolderAccessPanel.cpp
    src/store/CVNMediaController.cpp
    src/store/CVNMediaControllerConfigSetup.cpp
    src/store/CVNMediaControllerDeletion.cpp
    src/store/CVNMediaControllerPlaylistTree.cpp
    src/store/CVNMediaControllerSongs.cpp
    src/store/CVNMediaControllerStore.cpp
    src/store/CVNMediaLibraryBridge.cpp
    src/store/CVNStoreLibraryMaintenance.cpp
    src/ui/equalizer/MacEqualizerChoiceViewController.cpp
    src/ui/equalizer/MacEqualizerControlViewController.cpp
    src/ui/equalizer/MacEqualizerPresets.cpp
    src/ui/equalizer/MacEqualizerViewController.cpp
    src/ui/library/ITunesBaseViewController.cpp
    src/ui/library/MacTunesOutlineViewControllerDrops.cpp
    src/ui/marks/JumpToPositionWindowController.cpp
    src/ui/marks/MacMarksEditorViewController.cpp
    src/ui/marks/MacMarksSwitcherViewController.cpp
    src/ui/marks/MacMarksTableCellView.cpp
    src/ui/marks/MacMarksTableViewController.cpp
    src/ui/marks/TempoPitchViewController.cpp
    src/ui/toolkit/CVNKnobFaceDrawings.cpp
    tests/app/ModeContainerAndSideBarTest.cpp
    tests/app/ScenarioExportTest.cpp
    tests/app/ScenarioMarksListTest.cpp
    tests/app/ScenarioMenusTest.cpp
    tests/app/ScenarioMidiTest.cpp
    tests/app/ScenarioTest.cpp
    tests/app/screens/EqualizerPaneScreens.cpp
    tests/app/screens/MarksListScreens.cpp
    tests/audio/CVNAudioNotificationsTest.cpp
    tests/audio/CVNReadAheadReaderTest.cpp
    tests/audio/CVNTimeStretchAudioPlayerConcurrencyTest.cpp
    tests/audio/CVNTimeStretchAudioPlayerStampTest.cpp
    tests/audio/CVNTimeStretchAudioPlayerTest.cpp
    tests/audio/scheduling/CVNAudioPlaybackEngineTest.cpp
    tests/backup/VelloraCloudBackupDataTest.cpp
    tests/backup/VelloraCloudSyncControllerTest.cpp
    tests/equalizer/EqualizerReplacementConcurrencyTest.cpp
    tests/fuzz/MediaTagsFuzzer.cpp
    tests/media-library/CVNIMediaQueryTest.cpp
    tests/platform/audio/FFmpegInputTest.cpp
    tests/platform/dsp/filters/FilterProcessingTests.cpp
    tests/platform/foundation/PropertyListTest.cpp
    tests/playback/AudioPlaybackControllerMarksTest.cpp
    tests/playback/AudioPlaybackControllerQueueTest.cpp
    tests/playback/AudioPlaybackControllerTransportTest.cpp
    tests/store/CVNMediaControllerOpeningTest.cpp
    tests/store/CVNMediaControllerRepairsTest.cpp
    tests/store/CVNStoreMigrationTest.cpp
    tests/ui/marks/MarksListTest.cpp
    tests/ui/waveform/WaveformPanesTest.cpp
)

# Every directory added so far, to set the properties in the scope of the targets that compile the files.
function(vellora_added_directories dir out)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    set(all ${subdirs})
    foreach(sub IN LISTS subdirs)
        vellora_added_directories(${sub} more)
        list(APPEND all ${more})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()

function(vellora_unity_apply)
    vellora_added_directories(${PROJECT_SOURCE_DIR} added)
    foreach(path IN LISTS VELLORA_UNITY_ALONE)
        # A file in a subfolder (tests/app/screens) belongs to the target of the nearest folder with a list file.
        get_filename_component(folder ${PROJECT_SOURCE_DIR}/${path} DIRECTORY)
        while(NOT folder IN_LIST added AND NOT folder STREQUAL PROJECT_SOURCE_DIR)
            get_filename_component(folder ${folder} DIRECTORY)
        endwhile()
        if(folder IN_LIST added)
            set_source_files_properties(${PROJECT_SOURCE_DIR}/${path} DIRECTORY ${folder}
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()
