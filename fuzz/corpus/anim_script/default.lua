function DoAnim()
    delay(60);
    frames{1,2};
end
